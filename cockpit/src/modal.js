// SPDX-License-Identifier: MIT
// PatternFly modal boxes for the confirmation and the message boxes of Load
// Default and Save. Each resolves when closed; Escape cancels.

import { h, uid } from "./dom.js";

function open(title, text, buttons, variant) {
    return new Promise(resolve => {
        const titleId = uid("modal-title");
        const bodyId = uid("modal-body");
        const previous = document.activeElement;
        let backdrop;
        const close = (result) => {
            document.removeEventListener("keydown", onKey);
            backdrop.remove();
            if (previous && previous.focus)
                previous.focus();
            resolve(result);
        };
        const onKey = (e) => { if (e.key === "Escape") close(false); };
        const footer = buttons.map(b => h("button", { class: `pf-c-button ${b.primary ? "pf-m-primary" : "pf-m-link"}`,
                                                      type: "button", onclick: () => close(b.result) }, b.caption));
        backdrop = h("div", { class: "pf-c-backdrop" },
            h("div", { class: "pf-l-bullseye" },
              h("div", { class: `pf-c-modal-box pf-m-sm${variant ? " pf-m-" + variant : ""}`, role: "dialog", "aria-modal": "true",
                         "aria-labelledby": titleId, "aria-describedby": bodyId },
                h("header", { class: "pf-c-modal-box__header" },
                  h("h1", { class: "pf-c-modal-box__title", id: titleId }, title)),
                h("div", { class: "pf-c-modal-box__body krm-pre", id: bodyId }, text),
                h("footer", { class: "pf-c-modal-box__footer" }, footer))));
        document.addEventListener("keydown", onKey);
        document.body.append(backdrop);
        footer[0].focus();
    });
}

export function confirm(title, text) {
    return open(title, text, [{ caption: title, result: true, primary: true }, { caption: "Cancel", result: false }], "warning");
}

export function inform(title, text, variant) {
    return open(title, text, [{ caption: "OK", result: true, primary: true }], variant);
}
