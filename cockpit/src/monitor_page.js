// SPDX-License-Identifier: MIT
// The Monitor tab: the supply voltage and the ignition over the last five
// minutes, the G-sensor's X / Y / Z over the last 30 seconds, plotted with
// uPlot while the page is in view (G-sensor at 10 Hz, the supply every other
// tick). Samples missing for a second (page hidden, line down) break a line.

import { h } from "./dom.js";
import { Sequence } from "./sequence.js";

const SUPPLY_WINDOW_S = 300;
const AXES_WINDOW_S = 30;
const GAP_S = 1;

class Series {
    constructor(lines, window) {
        this.window = window;
        this.data = [[], ...lines.map(() => [])];
    }

    add(time, values) {
        const last = this.data[0][this.data[0].length - 1];
        if (last !== undefined && time - last > GAP_S) {
            this.data[0].push((time + last) / 2);
            for (let i = 1; i < this.data.length; i++)
                this.data[i].push(null);
        }
        this.data[0].push(time);
        values.forEach((v, i) => this.data[i + 1].push(v));
        while (this.data[0].length && this.data[0][0] < time - this.window)
            this.data.forEach(column => column.shift());
    }
}

export class MonitorPage {
    constructor(app, name, features, timing) {
        this.app = app;
        this.name = name;
        this.voltage = features.get(timing.voltage);
        this.ignition = features.get(timing.ignition);
        this.supply = new Series(["Voltage (V)", "Ignition"], SUPPLY_WINDOW_S);
        this.acceleration = new Series(["X", "Y", "Z"], AXES_WINDOW_S);
        this.ticks = 0;
        this.sequence = new Sequence(this, timing, [() => this.sampleSupply()], () => this.poll());
        this.resetOnLoadDefault = false;
    }

    render(panel) {
        this.supplyBox = h("div", { class: "krm-chart", role: "img", "aria-label": "Supply voltage and ignition, last 5 minutes" });
        this.axesBox = h("div", { class: "krm-chart", role: "img", "aria-label": "G-sensor X / Y / Z, last 30 seconds" });
        panel.append(h("div", { class: "krm-cards" },
            h("section", { class: "pf-c-card pf-m-compact krm-group krm-wide", role: "group", "aria-label": "Supply voltage and ignition, last 5 minutes" },
              h("div", { class: "pf-c-card__title" }, h("h2", { class: "krm-group-title" }, "Supply voltage and ignition, last 5 minutes")),
              h("div", { class: "pf-c-card__body" }, this.supplyBox)),
            h("section", { class: "pf-c-card pf-m-compact krm-group krm-wide", role: "group", "aria-label": "G-sensor X / Y / Z, last 30 seconds" },
              h("div", { class: "pf-c-card__title" }, h("h2", { class: "krm-group-title" }, "G-sensor X / Y / Z, last 30 seconds")),
              h("div", { class: "pf-c-card__body" }, this.axesBox))));
    }

    charts() {
        if (this.supplyPlot || typeof window.uPlot !== "function")
            return;
        const width = Math.max(280, this.supplyBox.clientWidth || 600);
        const colours = ["#0066cc", "#f0ab00", "#3e8635", "#c9190b"];
        this.supplyPlot = new window.uPlot({
            width, height: 220,
            series: [{}, { label: "Voltage (V)", stroke: colours[0], width: 2, scale: "V" },
                     { label: "Ignition", stroke: colours[1], width: 2, scale: "on", paths: window.uPlot.paths.stepped({ align: 1 }) }],
            scales: { on: { range: [-0.1, 1.1] } },
            axes: [{}, { scale: "V", label: "Voltage (V)" },
                   { scale: "on", side: 1, label: "Ignition", grid: { show: false }, splits: [0, 1],
                     values: (u, splits) => splits.map(v => v === 0 ? "off" : v === 1 ? "on" : "") }],
        }, this.supply.data, this.supplyBox);
        this.axesPlot = new window.uPlot({
            width, height: 220,
            series: [{}, { label: "X", stroke: colours[0], width: 2 }, { label: "Y", stroke: colours[2], width: 2 },
                     { label: "Z", stroke: colours[3], width: 2 }],
            axes: [{}, { label: "raw counts" }],
        }, this.acceleration.data, this.axesBox);
        this.resize = () => {
            const w = Math.max(280, this.supplyBox.clientWidth);
            this.supplyPlot.setSize({ width: w, height: 220 });
            this.axesPlot.setSize({ width: w, height: 220 });
        };
        window.addEventListener("resize", this.resize);
    }

    async poll() {
        await this.sampleAxes();
        if (this.ticks++ % 2 === 0)
            await this.sampleSupply();
    }

    async sampleSupply() {
        const now = Date.now() / 1000;
        let volts = null;
        let on = null;
        try {
            if (this.voltage) {
                const reply = await this.app.session.request("get", { feature: this.voltage.name });
                const millivolts = Object.values(reply.codes || {})[0];
                volts = typeof millivolts === "number" ? millivolts / 1000 : null;
            }
            if (this.ignition) {
                const reply = await this.app.session.request("get", { feature: this.ignition.name });
                const code = Object.values(reply.codes || {})[0];
                on = typeof code === "number" ? code : null;
            }
        } catch {
            // a sample missed: the line breaks there
        }
        this.supply.add(now, [volts, on]);
        this.draw();
    }

    async sampleAxes() {
        try {
            const reply = await this.app.session.request("gsensor-axes");
            this.acceleration.add(Date.now() / 1000, [reply.x, reply.y, reply.z]);
        } catch {
            // a sample missed: the line breaks there
        }
    }

    draw() {
        this.charts();
        if (!this.supplyPlot)
            return;
        this.supplyPlot.setData(this.supply.data);
        this.axesPlot.setData(this.acceleration.data);
    }

    start() { this.sequence.start(); this.charts(); if (this.resize) this.resize(); }
    reset() { this.sequence.reset(); }
}
