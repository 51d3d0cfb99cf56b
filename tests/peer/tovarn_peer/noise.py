"""Noise_XX_25519_ChaChaPoly_BLAKE2s, both roles, on hashlib.blake2s and libsodium (nacl).

Only what the XX pattern needs: X25519, ChaCha20-Poly1305 (IETF nonce), BLAKE2s with its
HMAC and HKDF. Ephemeral keys can be fixed for replaying published test vectors.
"""

import hashlib
import hmac

from nacl import bindings

PROTOCOL_NAME = b"Noise_XX_25519_ChaChaPoly_BLAKE2s"
DHLEN = 32
HASHLEN = 32
TAGLEN = 16
MAX_NONCE = 2**64 - 1


class NoiseError(Exception):
    """A handshake or transport message that does not check out."""


def generate_secret():
    return bindings.randombytes(32)


def public_key(secret):
    return bindings.crypto_scalarmult_base(secret)


def dh(secret, public):
    try:
        return bindings.crypto_scalarmult(secret, public)
    except Exception as exc:  # libsodium refuses an all-zero result
        raise NoiseError("key agreement failed") from exc


def _hash(data):
    return hashlib.blake2s(data).digest()


def _hmac(key, data):
    return hmac.new(key, data, hashlib.blake2s).digest()


def _hkdf(chaining_key, ikm, outputs):
    temp = _hmac(chaining_key, ikm)
    out1 = _hmac(temp, b"\x01")
    out2 = _hmac(temp, out1 + b"\x02")
    if outputs == 2:
        return out1, out2
    return out1, out2, _hmac(temp, out2 + b"\x03")


class CipherState:
    def __init__(self, key=None):
        self.key = key
        self.nonce = 0

    def _nonce_bytes(self):
        if self.nonce >= MAX_NONCE:
            raise NoiseError("nonce exhausted")
        return b"\x00" * 4 + self.nonce.to_bytes(8, "little")

    def encrypt(self, ad, plaintext):
        if self.key is None:
            return bytes(plaintext)
        out = bindings.crypto_aead_chacha20poly1305_ietf_encrypt(
            bytes(plaintext), ad, self._nonce_bytes(), self.key)
        self.nonce += 1
        return out

    def decrypt(self, ad, ciphertext):
        if self.key is None:
            return bytes(ciphertext)
        try:
            out = bindings.crypto_aead_chacha20poly1305_ietf_decrypt(
                bytes(ciphertext), ad, self._nonce_bytes(), self.key)
        except Exception as exc:
            raise NoiseError("decryption failed") from exc
        self.nonce += 1
        return out


class SymmetricState:
    def __init__(self, protocol_name):
        if len(protocol_name) <= HASHLEN:
            self.h = protocol_name.ljust(HASHLEN, b"\x00")
        else:
            self.h = _hash(protocol_name)
        self.ck = self.h
        self.cipher = CipherState()

    def mix_key(self, ikm):
        self.ck, temp_k = _hkdf(self.ck, ikm, 2)
        self.cipher = CipherState(temp_k)

    def mix_hash(self, data):
        self.h = _hash(self.h + data)

    def encrypt_and_hash(self, plaintext):
        ciphertext = self.cipher.encrypt(self.h, plaintext)
        self.mix_hash(ciphertext)
        return ciphertext

    def decrypt_and_hash(self, ciphertext):
        plaintext = self.cipher.decrypt(self.h, ciphertext)
        self.mix_hash(ciphertext)
        return plaintext

    def split(self):
        k1, k2 = _hkdf(self.ck, b"", 2)
        return CipherState(k1), CipherState(k2)


# The XX pattern: -> e ; <- e, ee, s, es ; -> s, se
_PATTERN = (("e",), ("e", "ee", "s", "es"), ("s", "se"))


class HandshakeState:
    """One side of an XX handshake. Call write_message / read_message in turn."""

    def __init__(self, initiator, static_secret, prologue, ephemeral_secret=None):
        self.initiator = initiator
        self.s = static_secret
        self.s_pub = public_key(static_secret)
        self.e = ephemeral_secret
        self.e_pub = None
        self.rs = None
        self.re = None
        self.sym = SymmetricState(PROTOCOL_NAME)
        self.sym.mix_hash(prologue)
        self.step = 0
        self.result = None

    @property
    def finished(self):
        return self.step == len(_PATTERN)

    @property
    def handshake_hash(self):
        return self.sym.h

    def _my_turn(self):
        return (self.step % 2 == 0) == self.initiator

    def _dh_token(self, token):
        # ee, es, se as seen from this side: the first letter is the initiator's key.
        first, second = token[0], token[1]
        if self.initiator:
            mine, theirs = first, second
        else:
            mine, theirs = second, first
        local = self.e if mine == "e" else self.s
        remote = self.re if theirs == "e" else self.rs
        self.sym.mix_key(dh(local, remote))

    def write_message(self, payload=b""):
        if self.finished or not self._my_turn():
            raise NoiseError("not this side's turn to write")
        out = bytearray()
        for token in _PATTERN[self.step]:
            if token == "e":
                if self.e is None:
                    self.e = generate_secret()
                self.e_pub = public_key(self.e)
                out += self.e_pub
                self.sym.mix_hash(self.e_pub)
            elif token == "s":
                out += self.sym.encrypt_and_hash(self.s_pub)
            else:
                self._dh_token(token)
        out += self.sym.encrypt_and_hash(payload)
        self._advance()
        return bytes(out)

    def read_message(self, message):
        if self.finished or self._my_turn():
            raise NoiseError("not this side's turn to read")
        message = bytes(message)
        pos = 0
        for token in _PATTERN[self.step]:
            if token == "e":
                if len(message) - pos < DHLEN:
                    raise NoiseError("handshake message too short")
                self.re = message[pos:pos + DHLEN]
                pos += DHLEN
                self.sym.mix_hash(self.re)
            elif token == "s":
                size = DHLEN + (TAGLEN if self.sym.cipher.key is not None else 0)
                if len(message) - pos < size:
                    raise NoiseError("handshake message too short")
                self.rs = self.sym.decrypt_and_hash(message[pos:pos + size])
                pos += size
            else:
                self._dh_token(token)
        payload = self.sym.decrypt_and_hash(message[pos:])
        self._advance()
        return payload

    def _advance(self):
        self.step += 1
        if self.finished:
            c1, c2 = self.sym.split()
            # c1 carries initiator -> responder, c2 responder -> initiator.
            self.result = (c1, c2) if self.initiator else (c2, c1)

    def transport(self):
        """(send cipher, receive cipher) once the handshake is finished."""
        if not self.finished:
            raise NoiseError("handshake not finished")
        return self.result
