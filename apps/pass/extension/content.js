// Reports each page load, and offers the login that a sent form carries to tovarn pass.
(() => {
  const TEXT_TYPES = ["text", "email", "tel"];

  function visible(element) {
    return element.offsetParent !== null || element.getClientRects().length > 0;
  }

  function inputsOf(scope) {
    const elements = scope instanceof HTMLFormElement ? Array.from(scope.elements)
                                                      : Array.from(scope.querySelectorAll("input"));
    return elements.filter((element) => element instanceof HTMLInputElement);
  }

  function before(element, other) {
    return (element.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  }

  function offer(scope) {
    // On a change-password form the last filled password field holds the new one.
    const password = inputsOf(scope)
                         .filter((input) => input.type === "password" && input.value !== "" && visible(input))
                         .pop();
    if (!password) {
      return;
    }
    const user = inputsOf(password.form ?? document)
                     .filter((input) => TEXT_TYPES.includes(input.type) && input.value !== "" &&
                                        visible(input) && before(input, password))
                     .pop();
    chrome.runtime.sendMessage({type: "save", username: user ? user.value : "", password: password.value})
        .catch(() => {});
  }

  document.addEventListener("submit", (event) => {
    if (event.target instanceof HTMLFormElement) {
      offer(event.target);
    }
  }, true);

  // Many sites send their login from script on a button's click, without a submission.
  document.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) {
      return;
    }
    const button = target instanceof HTMLInputElement && target.type === "submit" ? target
                                                                                    : target.closest("button");
    if (!button) {
      return;
    }
    offer(button.form ?? button.closest("form") ?? document);
  }, true);

  chrome.runtime.sendMessage({type: "page"}).catch(() => {});
})();
