// The web terminal: one xterm.js terminal joined to the board's WebSocket at
// /ws, filling the browser window (xterm.js's fit add-on). The board's bytes
// arrive in binary frames and are written to the terminal as they are,
// without the NUL bytes that end the board's pieces of output (a terminal
// shows NUL as nothing); keys go back as binary frames of their UTF-8 bytes.
// xterm.js sends CR for Enter, as a terminal does. The terminal's size goes
// to the board in a text frame {"cols":C,"rows":R} once connected and after
// every resize, so the board wraps and pages to the window. When the board
// hangs up, Enter calls again.
import { Terminal } from '/xterm.mjs';
import { FitAddon } from '/addon-fit.mjs';

const status = document.getElementById('status');
const term = new Terminal({ scrollback: 1000, cursorBlink: true });
const fit = new FitAddon();
term.loadAddon(fit);
term.open(document.getElementById('terminal'));
fit.fit();
term.focus();

const encoder = new TextEncoder();
let socket = null;

function withoutNuls(bytes) {
  if (!bytes.includes(0)) return bytes;
  return bytes.filter((byte) => byte !== 0);
}

function sendSize() {
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify({ cols: term.cols, rows: term.rows }));
  }
}

function call() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(`${scheme}//${location.host}/ws`);
  socket.binaryType = 'arraybuffer';
  status.textContent = 'Connecting\u2026';
  socket.addEventListener('open', () => {
    status.textContent = 'Connected.';
    sendSize();
  });
  socket.addEventListener('message', (event) => {
    term.write(withoutNuls(new Uint8Array(event.data)));
  });
  socket.addEventListener('close', () => {
    status.textContent = 'Disconnected.';
    term.write('\r\nConnection closed. Press Enter to call again.\r\n');
  });
}

// Keys while connected go to the board; once it has hung up, Enter starts
// a new call on a clean screen and every other key is dropped.
function send(bytes) {
  if (socket.readyState === WebSocket.OPEN) {
    socket.send(bytes);
  } else if (socket.readyState === WebSocket.CLOSED && bytes.length === 1 && bytes[0] === 13) {
    term.reset();
    call();
  }
}
term.onData((data) => send(encoder.encode(data)));
// Keys xterm.js reports as raw bytes (some Alt combinations): one byte each.
term.onBinary((data) => send(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));

// The window decides the size: refit whenever the terminal's box changes
// (at most once a frame), and tell the board each new size.
let fitPending = false;
new ResizeObserver(() => {
  if (fitPending) return;
  fitPending = true;
  requestAnimationFrame(() => {
    fitPending = false;
    fit.fit();
  });
}).observe(document.getElementById('terminal'));
term.onResize(sendSize);

call();

// For the page's own tests: what the terminal shows, line by line.
window.tarnScreen = () => {
  const buffer = term.buffer.active;
  const lines = [];
  for (let i = 0; i < buffer.length; ++i) lines.push(buffer.getLine(i).translateToString(true));
  return lines.join('\n');
};
// ... and its size in character cells.
window.tarnSize = () => ({ cols: term.cols, rows: term.rows });
