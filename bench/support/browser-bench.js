// What the browser benches share: their command-line options, the
// customers they fill the database with, and the wait for a quiet database.
const path = require('node:path');

const { resetDatabase, sql } = require(path.resolve(__dirname, '../../tests/e2e/product'));

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

// `count` customers of the administrator (with `followUps`, one follow-up
// each); the staff table stays empty, so that the first sign-in creates the
// administrator.
function fillCustomers(count, { followUps = false } = {}) {
  resetDatabase();
  sql("insert into SystemCodeInfo (Type, Code, Name) values (1,'1','电话'),(1,'2','拜访'),(1,'3','成交')");
  for (let from = 1; from <= count; from += 50000) {
    const to = Math.min(count, from + 49999);
    sql("insert into CustomerInfo (ID, Name, UserCode, LinkMan1, LinkPhone1, FlowupType, CustomerClass, CreateUserCode, " +
      "CreateTime) select seq, concat('客户', seq), 'admin', concat('联系人', seq), " +
      "concat('138', lpad(seq, 8, '0')), seq % 3 + 1, seq % 2 + 1, 'admin', '2020-01-01' + interval seq minute " +
      `from seq_${from}_to_${to}`);
    if (followUps) {
      sql('insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, FlowupMemo) select seq, ' +
        `'2021-01-01' + interval seq minute, seq % 3 + 1, concat('跟进', seq) from seq_${from}_to_${to}`);
    }
  }
  sql(followUps ? 'analyze table CustomerInfo, CustomerFlowupInfo, tmpCustomerFlowupInfo' : 'analyze table CustomerInfo');
}

// Waits until no statement has run in the database for three seconds: a
// server just started checks (and may repair) its derived tables in the
// background, which must not run beside what a bench measures. Gives up
// after `limitMs`.
async function waitForQuietDatabase(limitMs = 15 * 60 * 1000) {
  const start = Date.now();
  const busy = "select count(*) from information_schema.processlist where id<>connection_id() and " +
    "command in ('Query','Execute')";
  for (let quiet = 0; quiet < 30 && Date.now() - start < limitMs;) {
    quiet = Number(sql(busy)[0][0]) ? 0 : quiet + 1;
    await new Promise(r => setTimeout(r, 100));
  }
  return Date.now() - start;
}

module.exports = { option, fillCustomers, waitForQuietDatabase };
