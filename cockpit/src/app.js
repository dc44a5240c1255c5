// SPDX-License-Identifier: MIT
// The page: the utility's seven tabs, built from the feature table that
// `krm5830ctl session` describes, the state of the line and of the session
// always in view, Load Default and Save, and recovery by itself when the
// line or the session comes back.

import { h, setText } from "./dom.js";
import { Session } from "./session.js";
import { FeaturePage } from "./feature_page.js";
import { GSensorPage } from "./gsensor_page.js";
import { EventPage } from "./event_page.js";
import { MonitorPage } from "./monitor_page.js";
import { confirm, inform } from "./modal.js";

// The utility's tabs with their start-sequence gaps and polls (ms); a poll
// names the features it reads in turn.
const TABS = [
    { name: "System 1", kind: "features", gap: 100, firstPoll: 100, period: 200, poll: ["ignition", "voltage"] },
    { name: "System 2", kind: "features", gap: 50 },
    { name: "I/O", kind: "features", gap: 100, firstPoll: 100, period: 500, poll: ["gpi"] },
    { name: "Module", kind: "features", gap: 100 },
    { name: "G-Sensor", kind: "gsensor", gap: 100, firstPoll: 200, period: 200 },
    { name: "Event", kind: "event" },
    { name: "Monitor", kind: "monitor", gap: 0, firstPoll: 100, period: 100, voltage: "voltage", ignition: "ignition" },
];

const READ_ONLY_REASON = "Read-only: this account is not in the group dialout, so the service lets it read " +
    "values and alarms but not change settings. Ask an administrator to add it " +
    "(sudo usermod -aG dialout USER), then log in again.";

// The page's own words; the captions and the utility's texts come from the session.
const CONFIRM = {
    "load-defaults": "Load the MCU's factory default settings? The current settings are replaced.",
};

class App {
    constructor(root) {
        this.root = root;
        this.session = new Session((argv, options) => window.cockpit.spawn(argv, options));
        this.pages = [];
        this.current = null;
        this.canSet = false;
        this.lineUp = false;
        this.wasDown = false;
        this.setControls = [];
        this.described = false;
        this.describing = false;
        this.earlyAlarms = [];
        this.session.onEvent(event => this.event(event));
        this.build();
    }

    build() {
        this.lineLabel = h("span", { class: "pf-c-label krm-state", id: "krm-line" },
                           h("span", { class: "pf-c-label__content" }, "Line: starting"));
        this.serviceLabel = h("span", { class: "pf-c-label krm-state", id: "krm-service" },
                              h("span", { class: "pf-c-label__content" }, "Service: starting"));
        this.lineReason = h("span", { class: "krm-reason", id: "krm-line-reason" });
        this.readOnly = h("div", { class: "pf-c-alert pf-m-inline pf-m-info krm-read-only", id: "krm-read-only", hidden: true },
                          h("p", { class: "pf-c-alert__title" }, READ_ONLY_REASON));
        this.tabList = h("ul", { class: "pf-c-tabs__list", role: "tablist", "aria-label": "KRM5830 Utility" });
        this.panels = h("div", { class: "krm-panels" });
        this.status = h("p", { class: "krm-status", id: "krm-status", role: "status", "aria-live": "polite" });
        this.loadDefault = h("button", { class: "pf-c-button pf-m-secondary", type: "button", id: "krm-load-default",
                                         onclick: () => this.command("load-defaults") }, "Load Default");
        this.save = h("button", { class: "pf-c-button pf-m-primary", type: "button", id: "krm-save",
                                  onclick: () => this.command("save") }, "Save");
        this.registerSetControl(this.loadDefault);
        this.registerSetControl(this.save);
        this.root.replaceChildren(
            h("header", { class: "pf-c-page__main-section pf-m-light krm-header" },
              h("h1", { class: "pf-c-title pf-m-xl" }, "KRM5830 Utility"),
              h("div", { class: "krm-states", role: "status", "aria-live": "polite" }, this.lineLabel, this.serviceLabel, this.lineReason)),
            h("main", { class: "pf-c-page__main-section krm-main" },
              this.readOnly,
              h("div", { class: "pf-c-tabs pf-m-scrollable krm-tabs" }, this.tabList),
              this.panels,
              h("footer", { class: "krm-footer" }, this.status, h("div", { class: "krm-commands" }, this.loadDefault, this.save))));
        this.applyAccess();
    }

    registerSetControl(element, settingOnly = true) {
        if (!settingOnly)
            return;
        this.setControls.push(element);
        this.enable(element);
        if (!this.canSet)
            element.setAttribute("aria-describedby", "krm-read-only");
    }

    // A Set control is on when the account may set and, for a feature's Set
    // button, once its feature has been read (data-unread).
    enable(element) {
        element.disabled = !this.canSet || element.dataset.unread === "1";
    }

    applyAccess() {
        for (const element of this.setControls) {
            this.enable(element);
            if (this.canSet) {
                // A Set button keeps the reason it is off before a read.
                if (element.dataset.reason)
                    element.setAttribute("aria-describedby", element.dataset.reason);
                else
                    element.removeAttribute("aria-describedby");
                element.removeAttribute("title");
            } else {
                element.setAttribute("aria-describedby", "krm-read-only");
                element.title = READ_ONLY_REASON;
            }
        }
        this.readOnly.hidden = this.canSet || !this.helloSeen;
    }

    event(event) {
        switch (event.event) {
        case "hello":
            this.helloSeen = true;
            this.canSet = event.access === "full";
            this.access = event.access;
            this.program = event.program;
            this.port = event.port;
            this.showService(true);
            this.applyAccess();
            if (!this.described)
                this.describe();
            break;
        case "line":
            this.line(event);
            break;
        case "alarm":
            if (this.eventPage)
                this.eventPage.alarm(event);
            else
                this.earlyAlarms.push(event);    // before the tabs are built
            break;
        case "session":
            this.lineUp = false;
            this.wasDown = true;
            this.showLine(false, "");
            this.showService(false, event.message);
            break;
        }
    }

    showService(running, message) {
        const content = this.serviceLabel.firstElementChild;
        this.serviceLabel.className = "pf-c-label krm-state " + (running ? (this.canSet ? "pf-m-blue" : "pf-m-cyan") : "pf-m-red");
        if (running)
            setText(content, `Service: ${this.program || "krm5830ctl"}, ${this.access === "full" ? "full access" : "read-only"}${this.port ? " on " + this.port : ""}`);
        else
            setText(content, `Service: session ended (${message}); starting again`);
    }

    showLine(up, reason) {
        this.lineLabel.className = "pf-c-label krm-state " + (up ? "pf-m-green" : "pf-m-red");
        setText(this.lineLabel.firstElementChild, up ? "Line: up" : "Line: down");
        setText(this.lineReason, up ? "" : reason || "");
        this.root.classList.toggle("krm-line-down", !up);
    }

    line(event) {
        const up = event.up === true || event.line === "up";
        if (!this.described)
            this.describe();
        this.showLine(up, event.reason);
        if (up && !this.lineUp && this.wasDown) {
            // Back up: read every page again as it is next shown.
            for (const page of this.pages)
                page.reset();
            if (this.current)
                this.current.start();
            if (event.service === "restarted")
                this.report("krm5830d restarted: the values are read again.");
        }
        this.lineUp = up;
        if (!up)
            this.wasDown = true;
    }

    async describe() {
        if (this.describing)
            return;
        this.describing = true;
        let reply;
        try {
            reply = await this.session.request("describe");
        } catch (error) {
            this.report(`The feature table could not be read: ${error.message}`, "danger");
            return;
        } finally {
            this.describing = false;
        }
        if (this.described)
            return;
        this.described = true;
        this.commands = {};
        for (const command of reply.commands || [])
            this.commands[command.op] = command;
        const features = reply.features || [];
        const byName = new Map(features.map(f => [f.name, f]));
        for (const tab of TABS) {
            let page;
            if (tab.kind === "features")
                page = new FeaturePage(this, tab.name, features.filter(f => f.page === tab.name), tab);
            else if (tab.kind === "gsensor")
                page = new GSensorPage(this, tab.name, reply.gsensor, tab);
            else if (tab.kind === "event")
                page = this.eventPage = new EventPage(this, tab.name, reply.alarms);
            else
                page = new MonitorPage(this, tab.name, byName, tab);
            this.addTab(page);
        }
        const loadCaption = this.commandText("load-defaults", "caption");
        const saveCaption = this.commandText("save", "caption");
        setText(this.loadDefault, loadCaption);
        setText(this.save, saveCaption);
        this.applyAccess();
        this.earlyAlarms.splice(0).forEach(event => this.eventPage.alarm(event));
        this.select(this.pages[0]);
    }

    commandText(op, member) {
        const described = this.commands && this.commands[op];
        return (described && described[member]) || (member === "caption" ? op : "");
    }

    addTab(page) {
        const index = this.pages.length;
        const tabId = `krm-tab-${index}`;
        const panelId = `krm-panel-${index}`;
        page.tab = h("button", { class: "pf-c-tabs__link", role: "tab", id: tabId, "aria-controls": panelId,
                                 "aria-selected": "false", type: "button", onclick: () => this.select(page) },
                     h("span", { class: "pf-c-tabs__item-text" }, page.name));
        page.item = h("li", { class: "pf-c-tabs__item", role: "presentation" }, page.tab);
        page.panel = h("section", { class: "pf-c-tab-content krm-panel", role: "tabpanel", id: panelId,
                                    "aria-labelledby": tabId, hidden: true, tabindex: "0" });
        page.render(page.panel);
        this.tabList.append(page.item);
        this.panels.append(page.panel);
        this.pages.push(page);
    }

    select(page) {
        this.report("");
        this.current = page;
        for (const other of this.pages) {
            const selected = other === page;
            other.item.classList.toggle("pf-m-current", selected);
            other.tab.setAttribute("aria-selected", String(selected));
            other.panel.hidden = !selected;
        }
        page.start();
    }

    async command(op) {
        const caption = this.commandText(op, "caption");
        if (CONFIRM[op] && !(await confirm(caption, CONFIRM[op])))
            return;
        try {
            await this.session.request(op);
        } catch (error) {
            this.report(this.commandText(op, "failure"), "danger");
            await inform(caption, `${this.commandText(op, "failed_message")}\n(${error.message})`, "warning");
            return;
        }
        this.report(this.commandText(op, "success"), "success");
        await inform(caption, this.commandText(op, "done_message"));
        if (op === "load-defaults") {
            for (const page of this.pages) {
                if (page.resetOnLoadDefault)
                    page.reset();
            }
            this.current.start();
        }
    }

    report(text, variant) {
        setText(this.status, text);
        this.status.className = "krm-status" + (variant ? ` krm-status-${variant}` : "");
    }
}

function main() {
    const app = new App(document.getElementById("app"));
    window.krm5830 = app;     // for the browser's console
    document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "visible" && app.current)
            app.current.start();
    });
    app.session.start();
}

main();
