// Conformance of tws-sim with an independent TWS API client, @stoqey/ib (a port of IB's own
// client). Its decoder reports any field left over or missing in a message, so a conversation
// without decoding errors shows that the simulator lays messages out as TWS does.
//
// Environment: TWS_SIM = path of the tws-sim binary, STOQEY_PREFIX = the npm prefix that holds
// node_modules/@stoqey/ib. Run with `node --test`.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

const require = createRequire(path.join(process.env.STOQEY_PREFIX, "package.json"));
const { IBApi, EventName } = require("@stoqey/ib");

// Longest wait for one expected message; a missing message fails the test instead of hanging.
const WAIT_MS = 5000;

async function startSim(args = []) {
  const child = spawn(process.env.TWS_SIM, ["--port", "0", ...args], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/^listening on 127\.0\.0\.1:(\d+)\n/);
      if (match) resolve(Number(match[1]));
    });
    child.on("exit", (code) => reject(new Error(`tws-sim exited with ${code}`)));
  });
  return { port, stop: () => child.kill("SIGTERM") };
}

const RECORDED = [
  EventName.server,
  EventName.connected,
  EventName.disconnected,
  EventName.managedAccounts,
  EventName.nextValidId,
  EventName.error,
  EventName.info,
  EventName.position,
  EventName.positionEnd,
  EventName.openOrder,
  EventName.orderStatus,
  EventName.openOrderEnd,
  EventName.accountSummary,
  EventName.accountSummaryEnd,
  EventName.pnl,
  EventName.symbolSamples,
  EventName.contractDetails,
  EventName.contractDetailsEnd,
  EventName.execDetails,
  EventName.commissionReport,
  EventName.tickPrice,
  EventName.tickSize,
  EventName.tickString,
  EventName.tickReqParams,
  EventName.marketDataType,
];

// One @stoqey/ib connection whose events are recorded in arrival order.
class Client {
  constructor(port, clientId) {
    this.api = new IBApi({ host: "127.0.0.1", port });
    this.events = [];
    this.listeners = new Set();
    for (const name of RECORDED) {
      this.api.on(name, (...args) => {
        this.events.push({ name, args });
        for (const listener of this.listeners) listener();
      });
    }
    this.api.connect(clientId);
  }

  // Resolves with the index of the first event from `from` on that matches.
  waitFor(name, match = () => true, from = 0) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const index = this.events.findIndex(
          (e, i) => i >= from && e.name === name && match(...e.args),
        );
        if (index < 0) return false;
        this.listeners.delete(check);
        clearTimeout(timer);
        resolve(index);
        return true;
      };
      const timer = setTimeout(() => {
        this.listeners.delete(check);
        reject(new Error(`no ${name} event within ${WAIT_MS} ms; got ${this.describe()}`));
      }, WAIT_MS);
      if (!check()) this.listeners.add(check);
    });
  }

  // Arguments of the events named `name` between two indexes.
  between(name, from, to) {
    return this.events.slice(from, to).filter((e) => e.name === name).map((e) => e.args);
  }

  async ready() {
    await this.waitFor(EventName.managedAccounts);
    await this.waitFor(EventName.nextValidId);
    return this;
  }

  // Decoding problems are reported by @stoqey/ib as error events with code 505 (UNKNOWN_ID).
  assertNoDecodingErrors() {
    const problems = this.events
      .filter((e) => e.name === EventName.error && /Decoding error|Underrun|parser/.test(e.args[0]?.message))
      .map((e) => e.args[0].message);
    assert.deepEqual(problems, []);
  }

  describe() {
    return this.events.map((e) => e.name).join(",");
  }

  close() {
    this.api.disconnect();
  }
}

async function withSim(args, body) {
  const sim = await startSim(args);
  try {
    await body(sim.port);
  } finally {
    sim.stop();
  }
}

test("handshake, managed accounts, next id and farm notices", () =>
  withSim([], async (port) => {
    const c = await new Client(port, 11).ready();
    const server = c.events.find((e) => e.name === EventName.server);
    assert.equal(server.args[0], 178);
    assert.deepEqual(c.between(EventName.managedAccounts, 0)[0], ["DU1234567,U1234567"]);
    assert.deepEqual(c.between(EventName.nextValidId, 0)[0], [1]);
    await c.waitFor(EventName.info, (_, code) => code === 2158);
    const notices = c.between(EventName.info, 0).map(([, code]) => code);
    assert.deepEqual(notices, [2104, 2106, 2158]);
    c.assertNoDecodingErrors();
    c.close();
  }));

test("positions, open orders and account summary", () =>
  withSim([], async (port) => {
    const c = await new Client(port, 12).ready();
    let from = c.events.length;
    c.api.reqPositions();
    let end = await c.waitFor(EventName.positionEnd, undefined, from);
    const positions = c.between(EventName.position, from, end).map(([account, contract, pos, avgCost]) => [
      account,
      contract.conId,
      contract.symbol,
      contract.exchange,
      pos,
      avgCost,
    ]);
    assert.deepEqual(positions, [
      ["DU1234567", 265598, "AAPL", "NASDAQ", 100, 185.25],
      ["DU1234567", 272093, "MSFT", "NASDAQ", -20, 420.1],
      ["U1234567", 76792991, "TSLA", "NASDAQ", 10, 240],
    ]);
    c.api.cancelPositions();

    from = c.events.length;
    c.api.reqAllOpenOrders();
    end = await c.waitFor(EventName.openOrderEnd, undefined, from);
    const [[orderId, contract, order, state]] = c.between(EventName.openOrder, from, end);
    assert.equal(orderId, 1);
    assert.equal(contract.symbol, "IBM");
    assert.equal(contract.conId, 8314);
    assert.equal(order.action, "BUY");
    assert.equal(order.totalQuantity, 10);
    assert.equal(order.orderType, "LMT");
    assert.equal(order.lmtPrice, 150);
    assert.equal(order.tif, "GTC");
    assert.equal(order.account, "DU1234567");
    assert.equal(order.clientId, 0);
    assert.equal(state.status, "Submitted");
    const [status] = c.between(EventName.orderStatus, from, end);
    assert.deepEqual(status.slice(0, 4), [1, "Submitted", 0, 10]);

    from = c.events.length;
    c.api.reqAccountSummary(9001, "All", "AccountType,NetLiquidation,EquityWithLoanValue,$LEDGER:ALL");
    end = await c.waitFor(EventName.accountSummaryEnd, (reqId) => reqId === 9001, from);
    const summary = c.between(EventName.accountSummary, from, end);
    assert.ok(summary.every(([reqId]) => reqId === 9001));
    const values = summary
      .filter(([, account]) => account === "DU1234567")
      .map(([, , tag, value, currency]) => `${tag}=${value} ${currency}`);
    assert.ok(values.includes("AccountType=INDIVIDUAL "), values.join("; "));
    assert.ok(values.includes("NetLiquidation=1012345.67 USD"));
    assert.ok(values.includes("UnrealizedPnL=1234.50 BASE"));
    assert.ok(values.includes("RealizedPnL=0.00 USD"));
    assert.ok(summary.some(([, account]) => account === "U1234567"));
    c.api.cancelAccountSummary(9001);
    c.assertNoDecodingErrors();
    c.close();
  }));

test("P&L updates follow the positions", () =>
  withSim(["--pnl-interval-ms", "100"], async (port) => {
    const c = await new Client(port, 13).ready();
    const from = c.events.length;
    c.api.reqPnL(9002, "DU1234567", "");
    const first = await c.waitFor(EventName.pnl, (reqId) => reqId === 9002, from);
    // AAPL 100 @ 185.25 (last 201.94) and MSFT -20 @ 420.10 (last 412.35).
    assert.deepEqual(c.events[first].args, [9002, 1824, 1824, 0]);
    await c.waitFor(EventName.pnl, (reqId) => reqId === 9002, first + 1);
    c.api.cancelPnL(9002);
    c.assertNoDecodingErrors();
    c.close();
  }));

test("matching symbols and contract details", () =>
  withSim([], async (port) => {
    const c = await new Client(port, 14).ready();
    let from = c.events.length;
    c.api.reqMatchingSymbols(9003, "tsl");
    let at = await c.waitFor(EventName.symbolSamples, (reqId) => reqId === 9003, from);
    const [, descriptions] = c.events[at].args;
    assert.equal(descriptions.length, 1);
    assert.deepEqual(descriptions[0].contract, {
      conId: 76792991,
      symbol: "TSLA",
      secType: "STK",
      primaryExch: "ISLAND",
      currency: "USD",
      description: "TESLA INC",
      issuerId: "",
    });
    assert.deepEqual(descriptions[0].derivativeSecTypes, ["CFD", "OPT", "IOPT", "WAR", "BAG"]);

    from = c.events.length;
    c.api.reqContractDetails(9004, { symbol: "AAPL", secType: "STK", exchange: "SMART", currency: "USD" });
    const end = await c.waitFor(EventName.contractDetailsEnd, (reqId) => reqId === 9004, from);
    const [[reqId, details]] = c.between(EventName.contractDetails, from, end);
    assert.equal(reqId, 9004);
    assert.equal(details.contract.conId, 265598);
    assert.equal(details.contract.symbol, "AAPL");
    assert.equal(details.contract.exchange, "SMART");
    assert.equal(details.contract.primaryExch, "NASDAQ");
    assert.equal(details.minTick, 0.01);
    assert.equal(details.longName, "APPLE INC");
    assert.equal(details.stockType, "COMMON");
    assert.match(details.tradingHours, /^20221229:0400-20221229:2000;/);
    assert.deepEqual(details.secIdList, [{ tag: "ISIN", value: "US0378331005" }]);

    from = c.events.length;
    c.api.reqContractDetails(9005, { symbol: "NOPE", secType: "STK", exchange: "SMART", currency: "USD" });
    at = await c.waitFor(EventName.error, (_, code, id) => id === 9005, from);
    assert.equal(c.events[at].args[1], 200);
    c.assertNoDecodingErrors();
    c.close();
  }));

test("a market order fills and a limit order is cancelled", () =>
  withSim([], async (port) => {
    const c = await new Client(port, 15).ready();
    c.api.reqPositions();
    await c.waitFor(EventName.positionEnd);
    const stock = (symbol) => ({ symbol, secType: "STK", exchange: "SMART", currency: "USD" });

    let from = c.events.length;
    c.api.placeOrder(1, stock("AAPL"), {
      action: "BUY",
      totalQuantity: 5,
      orderType: "MKT",
      tif: "DAY",
      account: "DU1234567",
      transmit: true,
    });
    let end = await c.waitFor(EventName.commissionReport, undefined, from);
    const states = c.between(EventName.openOrder, from, end).map(([, , , state]) => state.status);
    assert.deepEqual(states, ["PreSubmitted", "Submitted", "Filled"]);
    const statuses = c.between(EventName.orderStatus, from, end).map((args) => args.slice(0, 5));
    assert.deepEqual(statuses, [
      [1, "PreSubmitted", 0, 5, 0],
      [1, "Submitted", 0, 5, 0],
      [1, "Filled", 5, 0, 201.94],
    ]);
    const [[execReqId, execContract, execution]] = c.between(EventName.execDetails, from, end);
    assert.equal(execReqId, -1);
    assert.equal(execContract.symbol, "AAPL");
    assert.equal(execution.side, "BOT");
    assert.equal(execution.shares, 5);
    assert.equal(execution.price, 201.94);
    const [[commission]] = c.between(EventName.commissionReport, from, end + 1);
    assert.equal(commission.execId, execution.execId);
    assert.equal(commission.commission, 1);
    const moved = await c.waitFor(EventName.position, (_, contract) => contract.conId === 265598, from);
    assert.equal(c.events[moved].args[2], 105);

    from = c.events.length;
    c.api.placeOrder(2, stock("MSFT"), {
      action: "BUY",
      totalQuantity: 1,
      orderType: "LMT",
      lmtPrice: 100.5,
      tif: "GTC",
      account: "DU1234567",
      transmit: true,
    });
    await c.waitFor(EventName.orderStatus, (id, status) => id === 2 && status === "Submitted", from);
    from = c.events.length;
    c.api.cancelOrder(2);
    end = await c.waitFor(EventName.error, (_, code, id) => id === 2, from);
    assert.equal(c.events[end].args[1], 202);
    const cancelled = c.between(EventName.orderStatus, from, end).map(([id, status]) => `${id} ${status}`);
    assert.deepEqual(cancelled, ["2 PendingCancel", "2 Cancelled"]);

    from = c.events.length;
    c.api.reqOpenOrders();
    end = await c.waitFor(EventName.openOrderEnd, undefined, from);
    assert.deepEqual(c.between(EventName.openOrder, from, end), []);

    from = c.events.length;
    c.api.cancelOrder(77);
    end = await c.waitFor(EventName.error, (_, code, id) => id === 77, from);
    assert.equal(c.events[end].args[1], 10147);
    c.assertNoDecodingErrors();
    c.close();
  }));

test("a second connection with a client id in use is refused", () =>
  withSim([], async (port) => {
    const first = await new Client(port, 16).ready();
    const second = new Client(port, 16);
    // A notice with id -1, which @stoqey/ib reports as info.
    const at = await second.waitFor(EventName.info, (_, code) => code === 326);
    await second.waitFor(EventName.disconnected, undefined, at);
    assert.ok(!second.events.some((e) => e.name === EventName.managedAccounts));
    first.close();
  }));

for (const version of [165, 173, 193]) {
  test(`orders, positions and contract details decode at server version ${version}`, () =>
    withSim(["--server-version", String(version)], async (port) => {
      const c = await new Client(port, 17).ready();
      assert.equal(c.events.find((e) => e.name === EventName.server).args[0], version);
      c.api.reqPositions();
      c.api.reqAllOpenOrders();
      c.api.reqContractDetails(1, { symbol: "TSLA", secType: "STK", exchange: "SMART", currency: "USD" });
      c.api.reqMatchingSymbols(2, "IBM");
      await c.waitFor(EventName.positionEnd);
      await c.waitFor(EventName.openOrderEnd);
      await c.waitFor(EventName.contractDetailsEnd);
      const samples = await c.waitFor(EventName.symbolSamples);
      const [[, , order, state]] = c.between(EventName.openOrder, 0);
      assert.equal(order.lmtPrice, 150);
      assert.equal(state.status, "Submitted");
      const [, [description]] = c.events[samples].args;
      assert.equal(description.contract.description, version >= 176 ? "INTL BUSINESS MACHINES CORP" : undefined);
      const from = c.events.length;
      c.api.placeOrder(3, { symbol: "TSLA", secType: "STK", exchange: "SMART", currency: "USD" }, {
        action: "SELL",
        totalQuantity: 2,
        orderType: "MKT",
        tif: "DAY",
        account: "DU1234567",
        transmit: true,
      });
      await c.waitFor(EventName.commissionReport, undefined, from);
      const [[, , execution]] = c.between(EventName.execDetails, from);
      assert.equal(execution.side, "SLD");
      c.api.placeOrder(4, { symbol: "IBM", secType: "STK", exchange: "SMART", currency: "USD" }, {
        action: "BUY",
        totalQuantity: 1,
        orderType: "LMT",
        lmtPrice: 1,
        tif: "DAY",
        account: "DU1234567",
        transmit: true,
      });
      await c.waitFor(EventName.orderStatus, (id, status) => id === 4 && status === "Submitted", from);
      c.api.cancelOrder(4);
      await c.waitFor(EventName.error, (_, code, id) => id === 4 && code === 202, from);
      c.assertNoDecodingErrors();
      c.close();
    }));
}

test("faults: no managed accounts, P&L refused, forgotten order", () =>
  withSim(["--no-accounts", "--refuse-pnl", "--forget-order", "1"], async (port) => {
    const c = await new Client(port, 0).ready();
    assert.deepEqual(c.between(EventName.managedAccounts, 0)[0], [""]);
    let from = c.events.length;
    c.api.reqPnL(9006, "DU1234567", "");
    let at = await c.waitFor(EventName.error, (_, code, id) => id === 9006, from);
    assert.equal(c.events[at].args[1], 503);
    // Order 1 belongs to client 0 (entered in TWS) but the simulator is told to forget it.
    from = c.events.length;
    c.api.cancelOrder(1);
    at = await c.waitFor(EventName.error, (_, code, id) => id === 1, from);
    assert.equal(c.events[at].args[1], 10147);
    c.assertNoDecodingErrors();
    c.close();
  }));

test("fault: the connection closes during the handshake", () =>
  withSim(["--close-during-handshake"], async (port) => {
    const c = new Client(port, 18);
    await c.waitFor(EventName.disconnected);
    assert.ok(!c.events.some((e) => e.name === EventName.server));
  }));

test("a seed file sets accounts, positions, orders and P&L", () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tws-sim-seed-"));
  const seed = path.join(dir, "book.seed");
  fs.writeFileSync(
    seed,
    [
      "# a live account and a paper account",
      "account U7777777",
      "account DU111",
      "next-order-id 500",
      "contract 4242 ACME NYSE 12.50 ACME WIDGETS CORP",
      "position DU111 ACME -20 12.5",
      "position DU111 NEWCO 3 7   # unknown symbols become stocks",
      "order DU111 41 SELL 20 ACME LMT 13 GTC client=19",
      "pnl DU111 -123.45 2310.8 unset",
      "",
    ].join("\n"),
  );
  return withSim(["--seed", seed, "--pnl-interval-ms", "100"], async (port) => {
    const c = await new Client(port, 19).ready();
    assert.deepEqual(c.between(EventName.managedAccounts, 0)[0], ["U7777777,DU111"]);
    assert.deepEqual(c.between(EventName.nextValidId, 0)[0], [500]);
    let from = c.events.length;
    c.api.reqPositions();
    let end = await c.waitFor(EventName.positionEnd, undefined, from);
    const positions = c.between(EventName.position, from, end).map(([, contract, pos]) => `${contract.symbol} ${pos}`);
    assert.deepEqual(positions, ["ACME -20", "NEWCO 3"]);
    from = c.events.length;
    c.api.reqPnL(1, "DU111", "");
    const pnl = await c.waitFor(EventName.pnl, undefined, from);
    assert.deepEqual(c.events[pnl].args.slice(0, 3), [1, -123.45, 2310.8]);
    from = c.events.length;
    c.api.cancelOrder(41);
    end = await c.waitFor(EventName.error, (_, code, id) => id === 41, from);
    assert.equal(c.events[end].args[1], 202);
    c.assertNoDecodingErrors();
    c.close();
    fs.rmSync(dir, { recursive: true });
  });
});

const stock = (symbol) => ({ symbol, secType: "STK", exchange: "SMART", currency: "USD" });

test("market data: ticks per request, cancellation, too many tickers", () =>
  withSim(["--quote-interval-ms", "50", "--max-tickers", "1"], async (port) => {
    const c = await new Client(port, 20).ready();
    let from = c.events.length;
    c.api.reqMktData(7, stock("AAPL"), "", false, false);
    await c.waitFor(EventName.tickReqParams, (id) => id === 7, from);
    const stamp = await c.waitFor(EventName.tickString, (id, type) => id === 7 && type === 45, from);
    const prices = new Map(
      c.between(EventName.tickPrice, from, stamp).filter(([id]) => id === 7).map(([, type, price]) => [type, price]),
    );
    assert.deepEqual([...prices.keys()].sort(), [1, 2, 4]);
    assert.ok(prices.get(1) < prices.get(2));
    // A step of the walk follows.
    await c.waitFor(EventName.tickString, (id, type) => id === 7 && type === 45, stamp + 1);

    from = c.events.length;
    c.api.reqMktData(8, stock("MSFT"), "", false, false);
    const refused = await c.waitFor(EventName.error, (_, code, id) => id === 8, from);
    assert.equal(c.events[refused].args[1], 101);
    c.api.cancelMktData(7);
    c.api.reqMktData(9, stock("MSFT"), "", false, false);
    await c.waitFor(EventName.tickReqParams, (id) => id === 9, from);
    c.assertNoDecodingErrors();
    c.close();
  }));

test("market data: delayed only until delayed data is asked for", () =>
  withSim(["--quote-interval-ms", "50", "--delayed-only"], async (port) => {
    const c = await new Client(port, 21).ready();
    let from = c.events.length;
    c.api.reqMktData(7, stock("AAPL"), "", false, false);
    const refused = await c.waitFor(EventName.error, (_, code, id) => id === 7, from);
    assert.equal(c.events[refused].args[1], 354);
    from = c.events.length;
    c.api.reqMarketDataType(3);
    c.api.reqMktData(8, stock("AAPL"), "", false, false);
    await c.waitFor(EventName.marketDataType, (id, type) => id === 8 && type === 3, from);
    await c.waitFor(EventName.tickString, (id, type) => id === 8 && type === 88, from);
    const types = new Set(c.between(EventName.tickPrice, from).filter(([id]) => id === 8).map(([, type]) => type));
    assert.deepEqual([...types].sort(), [66, 67, 68]);
    c.assertNoDecodingErrors();
    c.close();
  }));
