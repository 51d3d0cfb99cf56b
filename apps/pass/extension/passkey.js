// Runs in the page's own world before its scripts: hands the page's passkey requests to
// tovarn pass, and to the browser's own handling whenever tovarn pass does not take them.
(() => {
  const MARK = "tovarn-passkey";
  const credentials = navigator.credentials;
  if (!credentials || typeof PublicKeyCredential === "undefined") {
    return;
  }
  const own = {
    create: credentials.create,
    get: credentials.get,
    conditional: PublicKeyCredential.isConditionalMediationAvailable,
    platform: PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable,
  };

  const pending = new Map();
  const started = Date.now().toString(36);
  let counter = 0;

  window.addEventListener("message", (event) => {
    if (event.source !== window) {
      return;
    }
    const data = event.data;
    if (data === null || typeof data !== "object" || data[MARK] !== "answer") {
      return;
    }
    const resolve = pending.get(data.id);
    if (resolve) {
      pending.delete(data.id);
      resolve(data.answer);
    }
  });

  function post(kind, id, request) {
    window.postMessage({[MARK]: "ask", id, kind, request}, "*");
  }

  function abortReason(signal) {
    return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
  }

  // Resolves with the relay's answer; rejects with the signal's reason when the page gives up.
  function askRelay(kind, request, signal) {
    if (signal && signal.aborted) {
      return Promise.reject(abortReason(signal));
    }
    const id = `${started}-${counter++}`;
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        pending.delete(id);
        post("cancel", id, {});
        reject(abortReason(signal));
      };
      pending.set(id, (answer) => {
        if (signal) {
          signal.removeEventListener("abort", onAbort);
        }
        resolve(answer);
      });
      if (signal) {
        signal.addEventListener("abort", onAbort, {once: true});
      }
      post(kind, id, request);
    });
  }

  const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

  function bytesOf(value) {
    if (value instanceof ArrayBuffer) {
      return new Uint8Array(value);
    }
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    throw new TypeError("not a byte buffer");
  }

  function toBase64url(value) {
    const bytes = bytesOf(value);
    let text = "";
    for (let i = 0; i < bytes.length; i += 3) {
      const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
      const chars = Math.min(4, bytes.length - i + 1);
      for (let j = 0; j < chars; j++) {
        text += ALPHABET[(n >> (18 - 6 * j)) & 63];
      }
    }
    return text;
  }

  function fromBase64url(text) {
    const clean = String(text);
    const bytes = new Uint8Array(Math.floor(clean.length * 3 / 4));
    let bits = 0;
    let count = 0;
    let at = 0;
    for (const char of clean) {
      const value = ALPHABET.indexOf(char);
      if (value < 0) {
        throw new TypeError("not base64url");
      }
      bits = ((bits << 6) | value) & 0xffff;
      count += 6;
      if (count >= 8) {
        count -= 8;
        bytes[at++] = (bits >> count) & 255;
      }
    }
    return bytes.buffer.slice(0, at);
  }

  function textOr(value, fallback) {
    return value === undefined || value === null ? fallback : String(value);
  }

  function timeoutOf(options, publicKey) {
    if (typeof publicKey.timeout === "number" && Number.isFinite(publicKey.timeout) && publicKey.timeout >= 0) {
      options.timeout = Math.round(publicKey.timeout);
    }
  }

  function creationOptions(publicKey) {
    if (publicKey.challenge === undefined || !publicKey.user) {
      throw new TypeError("no challenge or user");
    }
    const rp = publicKey.rp ?? {};
    const options = {challenge: toBase64url(publicKey.challenge)};
    if (rp.id !== undefined && rp.id !== null) {
      options.rp_id = String(rp.id);
    }
    options.rp_name = textOr(rp.name, "");
    options.user_id = toBase64url(publicKey.user.id);
    options.user_name = textOr(publicKey.user.name, "");
    options.display_name = textOr(publicKey.user.displayName, "");
    options.algorithms = Array.from(publicKey.pubKeyCredParams ?? [])
                             .filter((p) => p && p.type === "public-key" && Number.isInteger(p.alg))
                             .map((p) => p.alg);
    options.exclude = Array.from(publicKey.excludeCredentials ?? [], (c) => toBase64url(c.id));
    timeoutOf(options, publicKey);
    return options;
  }

  function signInOptions(publicKey) {
    if (publicKey.challenge === undefined) {
      throw new TypeError("no challenge");
    }
    const options = {challenge: toBase64url(publicKey.challenge)};
    if (publicKey.rpId !== undefined && publicKey.rpId !== null) {
      options.rp_id = String(publicKey.rpId);
    }
    options.allow = Array.from(publicKey.allowCredentials ?? [], (c) => toBase64url(c.id));
    timeoutOf(options, publicKey);
    return options;
  }

  // Own members rather than the prototypes' getters: those read only the browser's own objects,
  // and some sites' libraries put a toJSON of their own on the credential.
  function withMembers(prototype, members) {
    const object = Object.create(prototype);
    for (const [name, value] of Object.entries(members)) {
      Object.defineProperty(object, name, {value, enumerable: true, writable: true, configurable: true});
    }
    return object;
  }

  function extensionResults(publicKey) {
    return publicKey.extensions && publicKey.extensions.credProps ? {credProps: {rk: true}} : {};
  }

  function createdCredential(c, publicKey) {
    const extensions = extensionResults(publicKey);
    const transports = ["hybrid", "internal"];
    const response = withMembers(AuthenticatorAttestationResponse.prototype, {
      clientDataJSON: fromBase64url(c.client_data_json),
      attestationObject: fromBase64url(c.attestation_object),
      getAuthenticatorData: () => fromBase64url(c.authenticator_data),
      getPublicKey: () => fromBase64url(c.public_key),
      getPublicKeyAlgorithm: () => -7,
      getTransports: () => transports.slice(),
    });
    return withMembers(PublicKeyCredential.prototype, {
      id: c.id,
      rawId: fromBase64url(c.id),
      type: "public-key",
      authenticatorAttachment: "platform",
      response,
      getClientExtensionResults: () => structuredClone(extensions),
      toJSON: () => ({
        id: c.id,
        rawId: c.id,
        type: "public-key",
        authenticatorAttachment: "platform",
        response: {
          clientDataJSON: c.client_data_json,
          attestationObject: c.attestation_object,
          authenticatorData: c.authenticator_data,
          publicKey: c.public_key,
          publicKeyAlgorithm: -7,
          transports: transports.slice(),
        },
        clientExtensionResults: structuredClone(extensions),
      }),
    });
  }

  function assertedCredential(c, publicKey) {
    const extensions = extensionResults(publicKey);
    const response = withMembers(AuthenticatorAssertionResponse.prototype, {
      clientDataJSON: fromBase64url(c.client_data_json),
      authenticatorData: fromBase64url(c.authenticator_data),
      signature: fromBase64url(c.signature),
      userHandle: fromBase64url(c.user_handle),
    });
    return withMembers(PublicKeyCredential.prototype, {
      id: c.id,
      rawId: fromBase64url(c.id),
      type: "public-key",
      authenticatorAttachment: "platform",
      response,
      getClientExtensionResults: () => structuredClone(extensions),
      toJSON: () => ({
        id: c.id,
        rawId: c.id,
        type: "public-key",
        authenticatorAttachment: "platform",
        response: {
          clientDataJSON: c.client_data_json,
          authenticatorData: c.authenticator_data,
          signature: c.signature,
          userHandle: c.user_handle,
        },
        clientExtensionResults: structuredClone(extensions),
      }),
    });
  }

  async function take(kind, ownFunction, args) {
    const options = args[0];
    const publicKey = options !== null && typeof options === "object" ? options.publicKey : undefined;
    if (!publicKey) {
      return Reflect.apply(ownFunction, credentials, args);
    }
    let request;
    try {
      request = kind === "create" ? creationOptions(publicKey) : signInOptions(publicKey);
    } catch {
      return Reflect.apply(ownFunction, credentials, args);
    }
    const askKind = kind === "get" && options.mediation === "conditional" ? "quiet" : kind;
    const answer = await askRelay(askKind, request, options.signal);
    const type = answer !== null && typeof answer === "object" ? answer.type : undefined;
    if (type === "passkey-created" && kind === "create") {
      return createdCredential(answer.credential, publicKey);
    }
    if (type === "passkey-asserted" && kind === "get") {
      return assertedCredential(answer.credential, publicKey);
    }
    if (type === "passkey-failed") {
      throw new DOMException(String(answer.message), String(answer.name));
    }
    return Reflect.apply(ownFunction, credentials, args);
  }

  credentials.create = function create(...args) {
    return take("create", own.create, args);
  };
  credentials.get = function get(...args) {
    return take("get", own.get, args);
  };

  async function available(ownFunction) {
    const answer = await askRelay("available", {});
    if (answer !== null && typeof answer === "object" && answer.available === true) {
      return true;
    }
    return ownFunction ? Reflect.apply(ownFunction, PublicKeyCredential, []) : false;
  }

  PublicKeyCredential.isConditionalMediationAvailable = function isConditionalMediationAvailable() {
    return available(own.conditional);
  };
  PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable =
      function isUserVerifyingPlatformAuthenticatorAvailable() {
        return available(own.platform);
      };
})();
