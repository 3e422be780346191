// Numbers, sizes, times and progress lines in the player's words.
'use strict';

function oneDecimal(x) {
  return (Math.round(x * 10) / 10).toFixed(1);
}

function bytes(n) {
  if (n >= 1024 * MB) return oneDecimal(n / 1024 / MB) + ' GB';
  if (n >= 10 * MB) return Math.round(n / MB) + ' MB';
  return oneDecimal(n / MB) + ' MB';
}

function two(n) {
  return n < 10 ? '0' + n : String(n);
}

function eta(seconds) {
  var t = Math.max(0, Math.round(seconds));
  if (!isFinite(t)) t = 0;
  var h = Math.floor(t / 3600);
  var m = Math.floor((t % 3600) / 60);
  var s = t % 60;
  return h === 0 ? m + ':' + two(s) : h + ':' + two(m) + ':' + two(s);
}

function pct(x) {
  return Math.min(100, Math.floor((100 * x.done_bytes) / x.total_bytes));
}

function speed(x) {
  return oneDecimal(x.bytes_per_sec / MB) + ' MB/s';
}

// Whole seconds a running download has gone without a byte, once that is long enough to
// say so; null otherwise.
function stalledFor() {
  var ui = M.ui;
  if (M.status.paused || ui.lastByteAt === null) return null;
  var gap = ui.now - ui.lastByteAt;
  return gap >= STALL_MS ? Math.floor(gap / 1000) : null;
}

function waitingText(seconds) {
  return 'Waiting for the server\u2026 no data for ' + seconds + ' s';
}

// The pause flag lives in the status, not in the progress record. A stalled download shows
// how long it has waited instead of a speed that is no longer true.
function line(x, paused) {
  if (paused === undefined) paused = M.status.paused;
  var parts = [pct(x) + '%'];
  var stalled = paused ? null : stalledFor();
  if (paused) {
    parts.push('paused');
  } else if (stalled !== null) {
    parts.push(waitingText(stalled));
  } else if (x.bytes_per_sec > 0) {
    parts.push(speed(x));
    parts.push(eta((x.total_bytes - x.done_bytes) / x.bytes_per_sec) + ' left');
  }
  parts.push(bytes(x.done_bytes) + ' of ' + bytes(x.total_bytes));
  return parts.join('   ');
}

function liveProgress() {
  var p = M.progress;
  return p && p.total_bytes > 0 ? p : null;
}

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}
