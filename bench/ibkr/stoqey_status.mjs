// The requests of `quenda-cli status` against TWS, made with @stoqey/ib: connect, managed
// accounts, positions, all open orders and the account summary, each read to its end marker.
//   node stoqey_status.mjs <port> <client id>
// Environment: STOQEY_PREFIX = the npm prefix that holds node_modules/@stoqey/ib.

import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(path.join(process.env.STOQEY_PREFIX, "package.json"));
const { IBApi, EventName } = require("@stoqey/ib");

const TAGS =
  "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower," +
  "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin," +
  "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq," +
  "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange," +
  "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds," +
  "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

const [port, clientId] = process.argv.slice(2).map(Number);
const api = new IBApi({ host: "127.0.0.1", port });
const once = (name) => new Promise((resolve) => api.once(name, resolve));
api.on(EventName.error, (error, code, id) => {
  if (code >= 2100 && code < 2200) return;
  console.error(`TWS error ${code} (id ${id}): ${error?.message ?? error}`);
  process.exit(1);
});

const accountsArrived = once(EventName.managedAccounts);
const idArrived = once(EventName.nextValidId);
api.connect(clientId);
const accounts = String(await accountsArrived).split(",").filter(Boolean);
await idArrived;
api.reqManagedAccts();
await once(EventName.managedAccounts);
const account = accounts[0];

let positions = 0;
api.on(EventName.position, (acct) => {
  if (acct === account) positions += 1;
});
const positionsEnded = once(EventName.positionEnd);
api.reqPositions();
await positionsEnded;
api.cancelPositions();

let orders = 0;
api.on(EventName.openOrder, () => {
  orders += 1;
});
const ordersEnded = once(EventName.openOrderEnd);
api.reqAllOpenOrders();
await ordersEnded;

let values = 0;
api.on(EventName.accountSummary, (reqId, acct) => {
  if (acct === account) values += 1;
});
const summaryEnded = once(EventName.accountSummaryEnd);
api.reqAccountSummary(1, "All", TAGS);
await summaryEnded;
api.cancelAccountSummary(1);

api.disconnect();
console.log(`account ${account}: ${positions} positions, ${orders} open orders, ${values} summary values`);
process.exit(0);
