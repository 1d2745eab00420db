// Plays one HLS or DASH package (or one whole MP4 or WebM file) in headless Chromium, as a browser user would get it: the package's
// folder served over HTTP on the loopback, the player (hls.js or dash.js) feeding Media Source
// Extensions, played from start to end, then a seek into the middle that must land and play.
//
//   node play.mjs --root DIR --manifest NAME.m3u8|NAME.mpd|NAME.mp4|NAME.webm [--frames N] [--duration SECONDS]
//                 [--frame-rate FPS] [--rate R] [--timeout SECONDS]
//
// Prints one JSON object (what the page measured) on stdout; exits 0 when every check held, 1 with
// the failed checks named on stderr, 2 on a usage error or when no browser could be started.

import { createServer } from 'node:http';
import { createReadStream, existsSync, statSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArguments(argv) {
  const options = { rate: 4, timeout: 120, frameSeconds: 1 / 25 };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) usage(`${name} needs a value`);
    switch (name) {
      case '--root': options.root = path.resolve(value); break;
      case '--manifest': options.manifest = value; break;
      case '--frames': options.frames = Number(value); break;
      case '--duration': options.duration = Number(value); break;
      case '--frame-rate': options.frameSeconds = 1 / Number(value); break;
      case '--rate': options.rate = Number(value); break;
      case '--timeout': options.timeout = Number(value); break;
      case '--node-modules': options.nodeModules = path.resolve(value); break;
      default: usage(`unknown option ${name}`);
    }
  }
  if (!options.root || !options.manifest) usage('--root and --manifest are needed');
  if (!/\.(m3u8|mpd|mp4|m4a|webm)$/.test(options.manifest)) usage('--manifest must end in .m3u8, .mpd, .mp4, .m4a or .webm');
  options.nodeModules ??= path.join(here, 'node_modules');
  return options;
}

function usage(why) {
  process.stderr.write(`play.mjs: ${why}\n`);
  process.exit(2);
}

// Users' browsers live in different places: CHROMIUM names one, else the first on PATH.
function findBrowser() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch { /* not this one */ }
  }
  usage('no Chromium found (set CHROMIUM or put chromium on PATH)');
}

const TYPES = {
  '.m3u8': 'application/vnd.apple.mpegurl', '.mpd': 'application/dash+xml', '.m4s': 'video/iso.segment',
  '.mp4': 'video/mp4', '.m4a': 'audio/mp4', '.ts': 'video/mp2t', '.vtt': 'text/vtt', '.js': 'text/javascript',
  '.html': 'text/html', '.webm': 'video/webm',
};

// The package under /media/, the players under /lib/, the page at /. Byte ranges are answered, since
// HLS packages with byte ranges into one file ask for them.
function serve(options) {
  const players = {
    '/lib/hls.js': path.join(options.nodeModules, 'hls.js/dist/hls.min.js'),
    '/lib/dash.js': path.join(options.nodeModules, 'dashjs/dist/dash.all.min.js'),
    '/': path.join(here, 'page.html'),
  };
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    let file = players[url.pathname];
    if (!file && url.pathname.startsWith('/media/')) {
      const inside = path.normalize(decodeURIComponent(url.pathname.slice('/media/'.length)));
      if (!inside.startsWith('..') && !path.isAbsolute(inside)) file = path.join(options.root, inside);
    }
    if (url.pathname === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    if (!file || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    const size = statSync(file).size;
    const headers = { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Accept-Ranges': 'bytes' };
    const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.range ?? '');
    if (range) {
      const start = Number(range[1]);
      const end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      response.writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${size}`, 'Content-Length': end - start + 1 });
      createReadStream(file, { start, end }).pipe(response);
    } else {
      response.writeHead(200, { ...headers, 'Content-Length': size });
      createReadStream(file).pipe(response);
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function check(result, options) {
  const failures = [];
  if (result.error) failures.push(`player error: ${result.error}`);
  if (!result.ended) failures.push('playback did not reach the end');
  if (options.duration !== undefined && Math.abs(result.duration - options.duration) > options.frameSeconds + 1e-6)
    failures.push(`duration ${result.duration} s, not ${options.duration} s within one frame`);
  if (options.frames !== undefined && result.totalVideoFrames !== options.frames)
    failures.push(`${result.totalVideoFrames} video frames played, not ${options.frames}`);
  if (!result.seekLanded) failures.push(`the seek to ${result.seekTarget} s did not land and play (at ${result.afterSeek} s)`);
  return failures;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  // The packages live in a cache outside the checkout (install.sh), not beside this file.
  const puppeteer = createRequire(path.join(options.nodeModules, 'index.js'))('puppeteer-core');
  const server = await serve(options);
  const port = server.address().port;
  // As root (CI) Chromium refuses to start without --no-sandbox; users are not root.
  const rootOnly = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  const browser = await puppeteer.launch({
    executablePath: findBrowser(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      '--mute-audio', ...rootOnly],
  }).catch((error) => usage(`Chromium did not start: ${error.message.split('\n')[0]}`));
  try {
    const page = await browser.newPage();
    const logs = [];
    page.on('console', (message) => logs.push(message.text()));
    page.on('pageerror', (error) => logs.push(`page error: ${error.message}`));
    const query = new URLSearchParams({ manifest: `/media/${options.manifest}`, rate: String(options.rate) });
    await page.goto(`http://127.0.0.1:${port}/?${query}`);
    const result = await page.waitForFunction(() => window.playResult, { timeout: options.timeout * 1000, polling: 200 })
      .then((handle) => handle.jsonValue())
      .catch(() => ({ error: `no result within ${options.timeout} s` }));
    result.logs = logs.slice(-20);
    process.stdout.write(`${JSON.stringify(result)}\n`);
    const failures = check(result, options);
    for (const failure of failures) process.stderr.write(`play.mjs: ${options.manifest}: ${failure}\n`);
    process.exitCode = failures.length ? 1 : 0;
  } finally {
    await browser.close();
    server.close();
  }
}

await main();
