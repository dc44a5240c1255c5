// SPDX-License-Identifier: MIT
// Elements built in code, text always as text: nothing from the MCU, the
// BIOS or the session ever goes through innerHTML.

export function h(tag, attributes = {}, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
        if (value === undefined || value === null || value === false)
            continue;
        if (name === "class")
            element.className = value;
        else if (name.startsWith("on"))
            element.addEventListener(name.slice(2), value);
        else
            element.setAttribute(name, value === true ? "" : value);
    }
    for (const child of children.flat()) {
        if (child === undefined || child === null || child === false)
            continue;
        element.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return element;
}

let counter = 0;
export function uid(prefix) {
    return `${prefix}-${++counter}`;
}

export function setText(element, text) {
    if (element.textContent !== text)
        element.textContent = text;
}
