// The web terminal in a real browser: Debian's chromium, headless, driven by
// playwright-core, against a board that BrowserTest.cpp started.
//   node web-terminal.mjs URL SCREENSHOT.png [--first-screen | --fit]
// Creates an account through the login dialogue, posts a message, reads it
// back and logs off, typing as a person does; checks that Enter went out as
// CR, that the board's NULs never reach the screen, that the page fetched
// nothing from another host, that the board's close was a clean close, that
// the page then says so and that Enter calls again.
// With --first-screen: only that the first screen shows whole and clean
// (a board run with --telnet sends telnet commands first).
// With --fit: that the terminal fills a window 1280 and then 400 pixels
// wide with no column cut off, and tells the board each size; SCREENSHOT.png
// names the pair, as SCREENSHOT-1280.png and SCREENSHOT-400.png.
// Exit status 0 when everything held; the reason on stderr otherwise.
import { chromium } from 'playwright-core';

const [url, screenshot, mode] = process.argv.slice(2);
const firstScreenOnly = mode === '--first-screen';
const fitOnly = mode === '--fit';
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
  page = await browser.newPage({ viewport: fitOnly ? { width: 1280, height: 720 } : { width: 900, height: 560 } });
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
    window.tarnTexts = [];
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
        if (typeof data === 'string') window.tarnTexts.push(data);
        else window.tarnSent.push(...new Uint8Array(data));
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

  // Waits until test holds on the screen's text.
  async function until(test, what) {
    const deadline = Date.now() + kStepMs;
    for (;;) {
      const text = await screen();
      if (test(text)) return text;
      if (Date.now() > deadline) fail(`never saw ${what}; the screen:\n${text}`);
      await page.waitForTimeout(20);
    }
  }
  // The size messages the page sent, parsed.
  const sizesSent = () => page.evaluate(() => window.tarnTexts.map((text) => JSON.parse(text)));
  const sizeShown = () => page.evaluate(() => window.tarnSize());
  // Waits until the page's last size message is the terminal's size.
  async function sizeSent() {
    const deadline = Date.now() + kStepMs;
    for (;;) {
      const [sent, size] = [await sizesSent(), await sizeShown()];
      const last = sent[sent.length - 1];
      if (last && last.cols === size.cols && last.rows === size.rows &&
          Object.keys(last).join() === 'cols,rows') {
        return size;
      }
      if (Date.now() > deadline) fail(`size ${JSON.stringify(size)} never sent: ${JSON.stringify(sent)}`);
      await page.waitForTimeout(20);
    }
  }
  // The terminal at the window's size: every column inside the window and
  // shown, the window filled up to less than two cells, and the longest
  // line on the screen visible to its last character.
  async function checkFit(width) {
    const box = await page.evaluate(() => {
      const rect = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
      };
      const lines = window.tarnScreen().split('\n');
      const longest = lines.reduce((a, b) => (b.length > a.length ? b : a), '');
      return {
        window: { width: window.innerWidth, height: window.innerHeight },
        screen: rect('.xterm-screen'),
        viewport: rect('.xterm-viewport'),
        size: window.tarnSize(),
        longest,
        row: lines.indexOf(longest) - (lines.length - window.tarnSize().rows),
      };
    });
    const where = `at ${width} px: ${JSON.stringify(box)}`;
    if (box.window.width !== width) fail(`window not resized ${where}`);
    const cell = { width: box.screen.width / box.size.cols, height: box.screen.height / box.size.rows };
    for (const part of [box.screen, box.viewport]) {
      if (part.left < 0 || part.right > box.window.width || part.top < 0 || part.bottom > box.window.height) {
        fail(`terminal outside the window ${where}`);
      }
    }
    if (box.size.cols * cell.width > box.window.width) fail(`columns wider than the window ${where}`);
    // What is left beside and below the cells: the padding, the scroll bar,
    // the footer, and less than one cell of each.
    if (box.window.width - box.screen.width > 2 * cell.width + 24) fail(`window not filled across ${where}`);
    if (box.window.height - box.screen.height > 2 * cell.height + 48) fail(`window not filled down ${where}`);
    if (!box.longest.length || box.row < 0) fail(`no line to look at ${where}`);
    // The longest line's last character, where the browser shows it.
    const x = box.screen.left + (box.longest.length - 0.5) * cell.width;
    const y = box.screen.top + (box.row + 0.5) * cell.height;
    const shown = await page.evaluate(([px, py]) => {
      const element = document.elementFromPoint(px, py);
      return element !== null && element.closest('.xterm-screen') !== null;
    }, [x, y]);
    if (!shown) fail(`the last character of ${JSON.stringify(box.longest)} is not shown ${where}`);
    return box.size;
  }

  const first = await step([], 'Lobby>', 0);
  // Nothing the terminal could not show: no replacement character, no
  // stray 0xFF shown as a letter.
  if (/[\ufffd\u00ff]/.test(first)) fail(`undecodable bytes on the first screen:\n${first}`);
  if (!first.includes('(L)ogin (T)erminate (H)elp')) fail(`no key guide:\n${first}`);
  if (fitOnly) {
    const wide = await checkFit(1280);
    if (JSON.stringify(await sizeSent()) !== JSON.stringify(wide)) fail('the wide size was not sent');
    await page.screenshot({ path: screenshot.replace(/\.png$/, '-1280.png') });
    await page.setViewportSize({ width: 400, height: 720 });
    await page.waitForFunction((cols) => window.tarnSize().cols < cols, wide.cols, { timeout: kStepMs });
    const narrow = await sizeSent();
    if (JSON.stringify(await checkFit(400)) !== JSON.stringify(narrow)) fail('the narrow size was not sent');
    await page.screenshot({ path: screenshot.replace(/\.png$/, '-400.png') });
    if (foreign.length) fail(`requests to other hosts: ${foreign.join(', ')}`);
    if (problems.length) fail(problems.join('\n'));
    console.log(`web terminal: ${wide.cols}x${wide.rows} at 1280 px, ${narrow.cols}x${narrow.rows} at 400 px, each sent`);
  } else if (firstScreenOnly) {
    await page.screenshot({ path: screenshot });
    if (foreign.length) fail(`requests to other hosts: ${foreign.join(', ')}`);
    if (problems.length) fail(problems.join('\n'));
    console.log('web terminal: first screen shown whole');
  } else {
    await page.click('#terminal');
    // The size went to the board first thing, before any key.
    const connected = await sizeSent();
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
    await until((text) => text.trimEnd().endsWith('Connection closed. Press Enter to call again.'),
                'word of the close at the end');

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
    if (connected.cols < 80) fail(`a 900 px window gave only ${connected.cols} columns`);

    // Other keys do nothing; Enter calls again, on a clean screen, and the
    // new call is told the size too.
    const sizesBefore = (await sizesSent()).length;
    await page.keyboard.type('x');
    await page.waitForTimeout(200);
    const still = await page.evaluate(() => document.getElementById('status').textContent);
    if (still !== 'Disconnected.') fail(`a key other than Enter called again: ${still}`);
    await page.keyboard.press('Enter');
    await until((text) => text.includes('(L)ogin (T)erminate (H)elp') && !text.includes('Connection closed'),
                'the first screen of a new call');
    await page.waitForFunction((n) => window.tarnTexts.length > n, sizesBefore, { timeout: kStepMs });
    await sizeSent();
    if (foreign.length) fail(`requests to other hosts: ${foreign.join(', ')}`);
    if (problems.length) fail(problems.join('\n'));
    console.log('web terminal: account created, post written and read back, clean close, called again');
  }
} catch (error) {
  if (page) await page.screenshot({ path: screenshot.replace(/\.png$/, '-failed.png') }).catch(() => {});
  console.error(error.message);
  process.exitCode = 1;
} finally {
  await browser.close();
}
