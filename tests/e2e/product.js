// The test database and small tools for the journeys through the real
// product: resetting the database, running SQL, and scrambling a text the
// way the product does (through tavrin-admin, which writes the scrambled
// form of a password into a config file).
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { REPO, BUILD } = require('./helpers');

function dbArgs(database) {
  for (const v of ['TAVRIN_TEST_DB_HOST', 'TAVRIN_TEST_DB_PORT', 'TAVRIN_TEST_DB_USER', 'TAVRIN_TEST_DB_PASSWORD']) {
    if (!process.env[v]) throw new Error(`${v} is not set`);
  }
  const args = ['--no-defaults', '--default-character-set=utf8mb4', '-N', '-B',
    '-h', process.env.TAVRIN_TEST_DB_HOST, '-P', process.env.TAVRIN_TEST_DB_PORT,
    '-u', process.env.TAVRIN_TEST_DB_USER];
  if (database) args.push(database);
  return args;
}

function client(input, database) {
  return execFileSync('mariadb', dbArgs(database), {
    input,
    env: { ...process.env, MYSQL_PWD: process.env.TAVRIN_TEST_DB_PASSWORD },
    encoding: 'utf8',
  });
}

// Drops and re-creates "tavrincrm" from db/schema.sql and db/seed.sql.
function resetDatabase() {
  const schema = fs.readFileSync(path.join(REPO, 'db/schema.sql'), 'utf8');
  const seed = fs.readFileSync(path.join(REPO, 'db/seed.sql'), 'utf8');
  client('DROP DATABASE IF EXISTS tavrincrm;\n' +
    'CREATE DATABASE tavrincrm CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;\n' +
    'USE tavrincrm;\n' + schema + '\n' + seed, '');
}

// Rows of a statement as arrays of column texts.
function sql(statement) {
  return client(statement, 'tavrincrm').split('\n').filter(l => l !== '').map(l => l.split('\t'));
}

function scramble(text) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-scramble-'));
  try {
    const config = path.join(folder, 'config.ini');
    execFileSync(path.join(BUILD, 'server/tavrin-admin'), ['--config', config, '--db-password-env', 'TAVRIN_E2E_CLEAR'],
      { env: { ...process.env, TAVRIN_E2E_CLEAR: text }, stdio: 'pipe' });
    const line = fs.readFileSync(config, 'utf8').split('\n').find(l => l.startsWith('Password='));
    return line.slice('Password='.length).trim();
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

module.exports = { resetDatabase, sql, scramble };
