// The web terminal: one xterm.js terminal joined to the board's WebSocket at
// /ws. The board's bytes arrive in binary frames and are written to the
// terminal as they are, without the NUL bytes that end the board's pieces of
// output (a terminal shows NUL as nothing); keys go back as binary frames of
// their UTF-8 bytes. xterm.js sends CR for Enter, as a terminal does.
import { Terminal } from '/xterm.mjs';

const status = document.getElementById('status');
const term = new Terminal({ cols: 80, rows: 24, scrollback: 1000, cursorBlink: true });
term.open(document.getElementById('terminal'));
term.focus();

const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
const socket = new WebSocket(`${scheme}//${location.host}/ws`);
socket.binaryType = 'arraybuffer';
const encoder = new TextEncoder();

function withoutNuls(bytes) {
  if (!bytes.includes(0)) return bytes;
  return bytes.filter((byte) => byte !== 0);
}

socket.addEventListener('open', () => {
  status.textContent = 'Connected.';
});
socket.addEventListener('message', (event) => {
  term.write(withoutNuls(new Uint8Array(event.data)));
});
socket.addEventListener('close', () => {
  status.textContent = 'Disconnected. Reload the page to call again.';
  term.write('\r\n[disconnected]\r\n');
});

function send(bytes) {
  if (socket.readyState === WebSocket.OPEN) socket.send(bytes);
}
term.onData((data) => send(encoder.encode(data)));
// Keys xterm.js reports as raw bytes (some Alt combinations): one byte each.
term.onBinary((data) => send(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));

// For the page's own tests: what the terminal shows, line by line.
window.tarnScreen = () => {
  const buffer = term.buffer.active;
  const lines = [];
  for (let i = 0; i < buffer.length; ++i) lines.push(buffer.getLine(i).translateToString(true));
  return lines.join('\n');
};
