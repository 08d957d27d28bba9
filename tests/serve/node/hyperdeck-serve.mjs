// hyperdeck-connection, the common npm client of the HyperDeck Ethernet Protocol, drives the
// emulated deck (machctl-deck on a pseudo-terminal) through `machctl serve`: it connects, reads
// transport info, plays, stops, goes to a timecode, jogs, shuttles and receives transport and
// display-timecode notifications, with eight clients at once, the seven others asking all along
// and never disturbing the first.
//
//   node hyperdeck-serve.mjs MACHCTL MACHCTL_DECK [--ser2net]
//   node hyperdeck-serve.mjs --wine MACHCTL_EXE DEVICE
//
// With --ser2net the deck is reached through Debian's ser2net (RFC 2217 on loopback) in front of
// its pseudo-terminal. With --wine machctl.exe serves under Wine (the environment's WINEPREFIX)
// the deck on DEVICE, a COM port the caller mapped to a deck already running, and is stopped
// with SIGINT (Ctrl-C). Exit 0 when all held, 1 with the reason otherwise, 77 when the npm
// packages (or ser2net) are not installed.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

let hyperdeck;
try {
  hyperdeck = await import('hyperdeck-connection');
} catch {
  console.log('hyperdeck-connection is not installed (./run test installs it): skipped');
  process.exit(77);
}
const { Hyperdeck, Commands } = hyperdeck;

const wine = process.argv[2] === '--wine';
const [machctl, deckProgram, through] = process.argv.slice(wine ? 3 : 2);
const kSer2net = '/usr/sbin/ser2net';
if (through === '--ser2net' && !fs.existsSync(kSer2net)) {
  console.log('ser2net is not installed: skipped');
  process.exit(77);
}
const kClients = 8;
const kWholeRun = 120000;
const children = [];
const clients = [];
let serverLog = '';

function end(code, why) {
  if (why) console.error(`FAILED: ${why}\n--- machctl serve said:\n${serverLog}`);
  for (const client of clients) client.removeAllListeners();
  for (const child of children) if (child.exitCode === null) stop(child, 'SIGKILL');
  process.exit(code);
}
// Under Wine the server is a process group of its own (wine runs the program as a child of its
// own), which a signal reaches as a terminal's would.
function stop(child, signal) {
  try {
    process.kill(wine && child === children[0] ? -child.pid : child.pid, signal);
  } catch {
    // it has ended
  }
}
const overall = setTimeout(() => end(1, `not done within ${kWholeRun / 1000} s`), kWholeRun);

async function until(what, check, ms = 20000) {
  const start = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() - start > ms) throw new Error(`${what}: not within ${ms / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

function frames(tc) {
  const [h, m, s, f] = tc.split(/[:;]/).map(Number);
  return ((h * 60 + m) * 60 + s) * 30 + f;
}

try {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'machctl-serve-hyperdeck-'));
  // The deck, on a pseudo-terminal whose path it prints (under Wine: the COM port given).
  let device = deckProgram;
  if (!wine) {
    const deck = spawn(deckProgram, [], { stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(deck);
    deck.stderr.on('data', () => {});
    const [ptyLine] = await Promise.race([
      once(deck.stdout, 'data'),
      once(deck, 'exit').then(() => { throw new Error('machctl-deck ended'); }),
    ]);
    device = ptyLine.toString().trim();
  }
  if (through === '--ser2net') {
    // serve keeps trying the deck until ser2net listens.
    const linePort = await freePort();
    const yaml = path.join(dir, 'ser2net.yaml');
    fs.writeFileSync(yaml, 'connection: &deck\n  accepter: telnet(rfc2217),tcp,127.0.0.1,' +
                     `${linePort}\n  connector: serialdev,${device},38400o81,local\n`);
    const ser2net = spawn(kSer2net, ['-n', '-d', '-c', yaml, '-P', path.join(dir, 'ser2net.pid')],
                          { stdio: ['ignore', 'ignore', 'ignore'] });
    children.push(ser2net);
    device = `rfc2217://127.0.0.1:${linePort}`;
  }

  const port = await freePort();
  const config = path.join(dir, 'serve.toml');
  fs.writeFileSync(config, [
    '[server]',
    `http = ["127.0.0.1:${await freePort()}"]`,
    '[[deck]]',
    'name = "vtr1"',
    `device = "${device}"`,
    'rate = "30"',
    `hyperdeck = ["127.0.0.1:${port}"]`,
    '',
  ].join('\n'));
  // Wine's drive Z: is the Linux root.
  const [program, args] = wine ? ['wine', [machctl, 'serve', `Z:${config.replaceAll('/', '\\')}`]]
                               : [machctl, ['serve', config]];
  const server = spawn(program, args, { stdio: ['ignore', 'ignore', 'pipe'], detached: wine });
  children.push(server);
  server.stderr.on('data', (d) => { serverLog += d.toString(); });
  server.on('exit', (code) => { if (code !== 0) end(1, `machctl serve ended with ${code}`); });
  await until('the listener', () => serverLog.includes('listening on'));

  for (let i = 0; i < kClients; ++i) {
    const client = new Hyperdeck({ pingPeriod: 1000 });
    client.on('error', (what, e) => end(1, `client ${i + 1}: ${what} ${e}`));
    clients.push(client);
    client.connect('127.0.0.1', port);
  }
  await Promise.all(clients.map((client) => once(client, 'connected')));
  const first = clients[0];
  const info = () => first.sendCommand(new Commands.TransportInfoCommand());
  // The deck has answered and its tape is the clip.
  await until('the deck answering', async () => (await info()).clipId === 1);

  // Seven clients ask for transport info all along; every answer must come.
  let others = 0;
  let asking = true;
  const askers = clients.slice(1).map(async (client) => {
    while (asking) {
      const got = await client.sendCommand(new Commands.TransportInfoCommand());
      if (typeof got.status !== 'string') throw new Error('a bad transport info');
      ++others;
    }
  });

  const statuses = [];
  const timecodes = [];
  first.on('notify.transport', (n) => { if (n.status) statuses.push(n.status); });
  first.on('notify.displayTimecode', (n) => timecodes.push(n.displayTimecode));
  const notify = new Commands.NotifySetCommand();
  notify.transport = true;
  notify.displayTimecode = true;
  await first.sendCommand(notify);

  await first.sendCommand(new Commands.PlayCommand());
  await until('play told', () => statuses.includes('play'));
  await until('timecode advancing', () => timecodes.length >= 10 &&
      frames(timecodes[timecodes.length - 1]) > frames(timecodes[0]));
  if ((await info()).status !== 'play') throw new Error('transport info says no play');

  await first.sendCommand(new Commands.StopCommand());
  await until('stop told', () => statuses[statuses.length - 1] === 'stopped');

  await first.sendCommand(new Commands.GoToCommand(undefined, undefined, '01:00:10:00'));
  await until('cued to 01:00:10:00', async () => (await info()).displayTimecode === '01:00:10:00');

  await first.sendCommand(new Commands.JogCommand('+00:00:00:05'));
  await until('jogged 5 frames', async () => (await info()).displayTimecode === '01:00:10:05');

  await first.sendCommand(new Commands.ShuttleCommand(400));
  await until('shuttle told', () => statuses[statuses.length - 1] === 'shuttle');
  await first.sendCommand(new Commands.StopCommand());
  await until('stop told again', () => statuses[statuses.length - 1] === 'stopped');

  asking = false;
  await Promise.all(askers);
  if (others < kClients) throw new Error(`the other clients had ${others} answers`);
  await Promise.all(clients.map((client) => client.disconnect()));

  server.removeAllListeners('exit');
  const stopSignal = wine ? 'SIGINT' : 'SIGTERM';
  stop(server, stopSignal);
  const [code] = await once(server, 'exit');
  if (code !== 0) throw new Error(`machctl serve ended with ${code} on ${stopSignal}`);
  if (!serverLog.includes(`stopping on ${stopSignal}`)) throw new Error(`no stop on ${stopSignal}`);
  clearTimeout(overall);
  console.log(`ok: ${statuses.length} transport and ${timecodes.length} timecode notifications, ` +
              `${others} answers to the other ${kClients - 1} clients`);
  end(0);
} catch (e) {
  end(1, e instanceof Error ? e.stack : JSON.stringify(e));
}
