// The web terminal in a real browser: Debian's chromium, headless, driven by
// playwright-core, against a board that BrowserTest.cpp started.
//   node web-terminal.mjs URL SCREENSHOT.png [--first-screen]
// Creates an account through the login dialogue, posts a message, reads it
// back and logs off, typing as a person does; checks that Enter went out as
// CR, that the board's NULs never reach the screen, that the page fetched
// nothing from another host and that the board's close was a clean close.
// With --first-screen: only that the first screen shows whole and clean
// (a board run with --telnet sends telnet commands first).
// Exit status 0 when everything held; the reason on stderr otherwise.
import { chromium } from 'playwright-core';

const [url, screenshot, mode] = process.argv.slice(2);
const firstScreenOnly = mode === '--first-screen';
const origin = new URL(url).origin;
const kStepMs = 15000;
const kPost = 'Hello from the web terminal';

function fail(why) {
  throw new Error(why);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  // Root in a container has no user namespace for chromium's sandbox.
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
let page;
try {
  page = await browser.newPage({ viewport: { width: 900, height: 560 } });
  const foreign = [];
  page.on('request', (request) => {
    if (new URL(request.url()).origin !== origin) foreign.push(request.url());
  });
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  // What the page's socket sends and receives, seen from inside the page.
  await page.addInitScript(() => {
    window.tarnSent = [];
    window.tarnNuls = 0;
    window.tarnClose = null;
    const NativeSocket = window.WebSocket;
    window.WebSocket = class extends NativeSocket {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (event) => {
          window.tarnNuls += new Uint8Array(event.data).filter((b) => b === 0).length;
        });
        this.addEventListener('close', (event) => {
          window.tarnClose = { code: event.code, clean: event.wasClean };
        });
      }
      send(data) {
        window.tarnSent.push(...new Uint8Array(data));
        super.send(data);
      }
    };
  });

  await page.goto(url);
  const screen = () => page.evaluate(() => window.tarnScreen());
  const count = (text, needle) => text.split(needle).length - 1;
  // Waits until needle shows once more than before the keys were typed.
  async function step(keys, needle, before = undefined) {
    if (before === undefined) before = count(await screen(), needle);
    for (const key of keys) {
      if (key === '\r') await page.keyboard.press('Enter');
      else await page.keyboard.type(key);
    }
    const until = Date.now() + kStepMs;
    for (;;) {
      const text = await screen();
      if (count(text, needle) > before) return text;
      if (Date.now() > until) fail(`never saw ${JSON.stringify(needle)} after ${JSON.stringify(keys)}; the screen:\n${text}`);
      await page.waitForTimeout(20);
    }
  }

  const first = await step([], 'Lobby>', 0);
  // Nothing the terminal could not show: no replacement character, no
  // stray 0xFF shown as a letter.
  if (/[\ufffd\u00ff]/.test(first)) fail(`undecodable bytes on the first screen:\n${first}`);
  if (!first.includes('(L)ogin (T)erminate (H)elp')) fail(`no key guide:\n${first}`);
  if (firstScreenOnly) {
    await page.screenshot({ path: screenshot });
    if (foreign.length) fail(`requests to other hosts: ${foreign.join(', ')}`);
    if (problems.length) fail(problems.join('\n'));
    console.log('web terminal: first screen shown whole');
  } else {
    await page.click('#terminal');
    await step(['l'], 'Enter username (leave blank for new):');
    await step(['\r'], 'Create a new account? (Y/N)');
    await step(['y'], 'Enter username:');
    await step([...'Webber', '\r'], 'Enter password:');
    await step([...'Secret1', '\r'], 'Is this correct? (Y/N)');
    await step(['y'], 'Enter screen width (Usually 80):');
    await step([...'80', '\r'], '24):');
    await step([...'24', '\r'], 'now?');
    await step(['n'], 'catch up?');
    await step(['n'], 'Lobby>');
    if ((await screen()).includes('Secret1')) fail('the password was shown');

    await step(['e'], 'Enter post below:');
    await step([...kPost, '\r', '\r'], 'entry command:');
    await step(['s'], 'Lobby>');
    // Read backward: the newest message first, the one just posted.
    const read = await step(['r'], kPost);
    if (!read.includes('Webber')) fail(`the post read back does not name its author:\n${read}`);
    await page.waitForTimeout(200);
    await page.screenshot({ path: screenshot });

    await step(['t'], 'Disconnect from Tarn? (y/n)');
    await page.keyboard.type('y');
    await page.waitForFunction(() => window.tarnClose !== null, null, { timeout: kStepMs });

    const seen = await page.evaluate(() => ({
      sent: window.tarnSent,
      nuls: window.tarnNuls,
      close: window.tarnClose,
      screen: window.tarnScreen(),
      status: document.getElementById('status').textContent,
    }));
    if (!seen.sent.includes(13)) fail('Enter never went out as CR');
    if (seen.sent.includes(10)) fail('a LF went out: Enter must be CR alone');
    if (seen.nuls === 0) fail('the board sent no NUL: the check of their stripping saw nothing');
    if (seen.screen.includes('\u0000')) fail('a NUL reached the screen');
    if (!seen.screen.includes('goodbye')) fail(`no goodbye banner before the close:\n${seen.screen}`);
    if (seen.close.code !== 1000 || !seen.close.clean) fail(`unclean close: ${JSON.stringify(seen.close)}`);
    if (!seen.status.startsWith('Disconnected')) fail(`status line: ${seen.status}`);
    if (foreign.length) fail(`requests to other hosts: ${foreign.join(', ')}`);
    if (problems.length) fail(problems.join('\n'));
    console.log('web terminal: account created, post written and read back, clean close');
  }
} catch (error) {
  if (page) await page.screenshot({ path: screenshot.replace(/\.png$/, '-failed.png') }).catch(() => {});
  console.error(error.message);
  process.exitCode = 1;
} finally {
  await browser.close();
}
