// Written by scripts/gen-page.py from serve/page/: change those files and run it again.
#include "serve/page_content.h"

namespace k58::serve::page {

// clang-format off
const std::string_view kHtml = R"k58page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>confK58 · K58 on air</title>
<link rel="icon" type="image/svg+xml" href="data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 viewBox=%220 0 32 32%22%3E%3Crect width=%2232%22 height=%2232%22 rx=%226%22 fill=%22%231d4f91%22/%3E%3Cpath d=%22M16 17v11M10 28h12%22 stroke=%22%23fff%22 stroke-width=%222.5%22 stroke-linecap=%22round%22/%3E%3Ccircle cx=%2216%22 cy=%2214%22 r=%223%22 fill=%22%23fff%22/%3E%3Cpath d=%22M9.5 7.5a9 9 0 0 0 0 13M22.5 7.5a9 9 0 0 1 0 13%22 fill=%22none%22 stroke=%22%23fff%22 stroke-width=%222.5%22 stroke-linecap=%22round%22/%3E%3C/svg%3E">
<style>
:root {
  color-scheme: light dark;
  --fg: #1b1f24; --bg: #f6f7f9; --card: #ffffff; --line: #c9ced6; --accent: #1d4f91;
  --good: #1a6b32; --bad: #a3261b; --muted: #4d5561; --display: #10202f; --display-fg: #9fe3b0;
}
@media (prefers-color-scheme: dark) {
  :root {
    --fg: #e8eaed; --bg: #15181c; --card: #1f2328; --line: #3d444d; --accent: #8ab4f8;
    --good: #7ed99a; --bad: #ff9b8f; --muted: #b3bac4;
  }
}
* { box-sizing: border-box; }
html { font-size: 100%; }
body {
  margin: 0; font: 1rem/1.5 system-ui, -apple-system, "Segoe UI", "DejaVu Sans", sans-serif;
  color: var(--fg); background: var(--bg);
}
header, main, footer { max-width: 64rem; margin: 0 auto; padding: 0 1rem; }
header { padding-top: 1rem; }
h1 { font-size: 1.6rem; margin: 0 0 .25rem; }
h1 .sub { font-weight: normal; color: var(--muted); }
h2 { font-size: 1.2rem; margin: 0 0 .75rem; }
main { display: grid; gap: 1rem; grid-template-columns: 1fr; }
@media (min-width: 48rem) {
  main { grid-template-columns: 1fr 1fr; }
  .wide { grid-column: 1 / -1; }
}
section { background: var(--card); border: 1px solid var(--line); border-radius: .5rem; padding: 1rem; min-width: 0; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: .25rem 1rem; margin: 0; }
dt { font-weight: 600; }
dd { margin: 0; min-width: 0; overflow-wrap: anywhere; }
@media (max-width: 30rem) {
  dl { grid-template-columns: 1fr; }
  dd { margin-bottom: .5rem; }
}
.radio {
  background: var(--display); color: var(--display-fg); border-radius: .4rem; padding: .75rem 1rem;
  margin-bottom: 1rem; font-family: "DejaVu Sans Mono", ui-monospace, monospace;
}
.radio .ps { font-size: 1.8rem; letter-spacing: .08em; white-space: pre; overflow: hidden; }
.radio .rt { white-space: pre-wrap; overflow-wrap: anywhere; min-height: 1.5em; }
.text, .frames li { font-family: "DejaVu Sans Mono", ui-monospace, monospace; white-space: pre-wrap; }
.frames { margin: 0; padding-left: 2rem; }
.notes { margin: .75rem 0 0; padding-left: 1.25rem; color: var(--muted); }
form { margin: 0 0 1rem; }
label { display: block; font-weight: 600; margin-bottom: .25rem; }
.hint { font-weight: normal; color: var(--muted); }
.row { display: flex; flex-wrap: wrap; gap: .5rem; }
input, button, select { font: inherit; color: inherit; }
input[type=text], input:not([type]), input[type=password] {
  flex: 1 1 14rem; min-width: 0; padding: .45rem .6rem; border: 1px solid var(--muted);
  border-radius: .3rem; background: var(--bg);
}
button {
  padding: .45rem 1rem; border: 2px solid var(--accent); border-radius: .3rem;
  background: var(--accent); color: #fff; font-weight: 600; cursor: pointer;
}
@media (prefers-color-scheme: dark) { button { color: #111; } }
button:disabled { opacity: .6; cursor: wait; }
:focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
.message { margin: 0; min-height: 1.5em; overflow-wrap: anywhere; }
.good::before { content: "\2713\00a0"; }
.bad::before { content: "\2717\00a0"; }
.good { color: var(--good); }
.bad { color: var(--bad); font-weight: 600; }
footer { color: var(--muted); font-size: .9rem; padding-bottom: 1rem; }
code { font-size: .95em; }
.field { flex: 1 1 14rem; min-width: 0; }
input[type=file] { max-width: 100%; }
select { padding: .4rem .5rem; border: 1px solid var(--muted); border-radius: .3rem; background: var(--bg); }
#file-form .row { margin-bottom: .75rem; }
</style>
</head>
<body data-token="optional">
<header>
  <h1>confK58 <span class="sub">K58 on air</span></h1>
  <p id="connection" role="status">Connecting to the service…</p>
</header>
<main>
  <section id="token-section" class="wide" aria-labelledby="token-heading" hidden>
    <h2 id="token-heading">Token</h2>
    <p>This service takes requests only with its token (the one given to
      <code>k58ctl serve --http-token</code>). It is kept for this browser tab only.</p>
    <form id="token-form">
      <label for="token">Token</label>
      <div class="row">
        <input id="token" name="token" type="password" autocomplete="off" required>
        <button type="submit">Use this token</button>
      </div>
    </form>
    <p id="token-message" class="message" role="alert"></p>
  </section>

  <section aria-labelledby="encoder-heading">
    <h2 id="encoder-heading">Encoder</h2>
    <dl>
      <dt>Presence</dt><dd id="presence">…</dd>
      <dt>Last upload</dt><dd id="last-result">…</dd>
      <dt>Uploads</dt><dd id="pending">…</dd>
    </dl>
  </section>

  <section aria-labelledby="live-heading">
    <h2 id="live-heading">Live text</h2>
    <form id="rt-form" data-name="rt">
      <label for="rt-input">RadioText <span class="hint">(up to 64 characters; Enter sends)</span></label>
      <div class="row">
        <input id="rt-input" name="rt" maxlength="64" autocomplete="off" spellcheck="false">
        <button type="submit">Send RadioText</button>
      </div>
    </form>
    <form id="ps-form" data-name="ps">
      <label for="ps-input">PS <span class="hint">(up to 64 characters, shown 8 at a time; Enter sends)</span></label>
      <div class="row">
        <input id="ps-input" name="ps" maxlength="64" autocomplete="off" spellcheck="false">
        <button type="submit">Send PS</button>
      </div>
    </form>
    <p id="live-result" class="message" role="status"></p>
  </section>

  <section class="wide" aria-labelledby="air-heading">
    <h2 id="air-heading">What a radio shows</h2>
    <div class="radio" aria-hidden="true">
      <div id="ps-now" class="ps">&nbsp;</div>
      <div id="rt-now" class="rt">&nbsp;</div>
    </div>
    <dl>
      <dt>PS frames</dt><dd><ol id="ps-frames" class="frames"></ol></dd>
      <dt>RadioText</dt><dd id="rt" class="text">…</dd>
      <dt>RadioText from</dt><dd id="rt-source">…</dd>
      <dt>PI</dt><dd id="pi">…</dd>
      <dt>PTY</dt><dd id="pty">…</dd>
      <dt>TP</dt><dd id="tp">…</dd>
      <dt>TA</dt><dd id="ta">…</dd>
      <dt>MS</dt><dd id="ms">…</dd>
      <dt>DI</dt><dd id="di">…</dd>
      <dt>AF</dt><dd id="af">…</dd>
    </dl>
    <ul id="differences" class="notes"></ul>
  </section>

  <section class="wide" aria-labelledby="file-heading">
    <h2 id="file-heading">Send a settings file</h2>
    <p>The whole file goes to the encoder through the service, as <code>k58ctl send</code> would
      send it, and becomes the service's settings, kept across a restart; live texts then go on
      top of it.</p>
    <form id="file-form">
      <div class="row">
        <div class="field">
          <label for="file">Settings file</label>
          <input id="file" name="file" type="file" accept=".trq,.txt,text/plain" required>
        </div>
        <div class="field">
          <label for="parse">PARSE <span class="hint">(DPS parse mode; files do not store it)</span></label>
          <select id="parse" name="parse">
          <option value="0" selected>0</option>
          <option value="1">1</option>
          <option value="2">2</option>
          <option value="3">3</option>
          <option value="4">4</option>
          <option value="5">5</option>
          <option value="6">6</option>
          <option value="7">7</option>
          <option value="8">8</option>
          <option value="9">9</option>
          </select>
        </div>
      </div>
      <button id="send-file" type="submit">Send file</button>
    </form>
    <p id="file-progress" class="message"></p>
    <p id="file-result" class="message" role="status"></p>
  </section>
</main>
<footer><p>The page asks the service once a second. An empty RadioText or PS puts the settings file's back.</p></footer>
<script>
'use strict';
// Asks the service what is on air once a second and sends live texts. Every request is a POST,
// so that it carries the page's Origin, which the service checks; the token, when one is
// required, travels in Authorization and stays in this tab's sessionStorage.
(() => {
  const byId = (id) => document.getElementById(id);
  const kPollMs = 1000;
  const kTokenKey = 'k58-token';
  const tokenRequired = document.body.dataset.token === 'required';
  let token = sessionStorage.getItem(kTokenKey) || '';
  let pollTimer = 0;
  let frames = [];
  let frameMs = 2000;
  let frameIndex = 0;
  let frameTimer = 0;
  let awaitingUpload = false;
  let sendingFile = false;
  let fileBytes = 0;  // of the upload under way, from its first step
  // What the service takes as a request body, at most.
  const kMaxFileBytes = 8 * 1024;

  class TokenRefused extends Error {}

  const setText = (id, text, state) => {
    const element = byId(id);
    if (element.textContent !== text) element.textContent = text;
    element.classList.toggle('good', state === true);
    element.classList.toggle('bad', state === false);
  };

  // The reason after the "- " of a refusal's answer.
  const reasonOf = (text) => text.split('\r\n')[0].replace(/^- /, '');
  // A reason as a sentence of its own.
  const sentence = (text) => (/[.!?]$/.test(text) ? text : text + '.');

  const askToken = (message) => {
    clearTimeout(pollTimer);
    byId('token-section').hidden = false;
    setText('token-message', message, message ? false : undefined);
    setText('connection', 'Waiting for the token.', undefined);
    byId('token').focus();
  };

  const request = async (path, body, type) => {
    const headers = {};
    if (type) headers['Content-Type'] = type;
    if (token) headers.Authorization = 'Bearer ' + token;
    const response = await fetch(path, {
      method: 'POST', headers, body, cache: 'no-store', credentials: 'omit',
      referrerPolicy: 'no-referrer',
    });
    const text = await response.text();
    if (response.status === 401) {
      sessionStorage.removeItem(kTokenKey);
      token = '';
      askToken('The token was refused: the service did not take it (' + reasonOf(text) +
               '). Nothing was changed. Enter the token given to --http-token.');
      throw new TokenRefused();
    }
    return {status: response.status, text};
  };

  const showFrame = () => {
    clearTimeout(frameTimer);
    const text = frames.length ? frames[frameIndex % frames.length] : '';
    setText('ps-now', text || '\u00a0');
    frameIndex = (frameIndex + 1) % Math.max(frames.length, 1);
    if (frames.length > 1) frameTimer = setTimeout(showFrame, frameMs);
  };

  const sourceText = (source) => {
    const at = new Date(source.at);
    const when = isNaN(at) ? source.at : at.toLocaleString();
    const from = source.from ? ' (' + source.from + ')' : '';
    return source.input + from + ', ' + when + ' (' + source.age_s + ' s ago)';
  };

  const uploadsText = (state) => {
    if (state.uploading) return 'an upload under way';
    if (state.pending) return state.present ? 'changes waiting to go out' :
                                              'changes waiting for the encoder';
    return 'the encoder holds the settings in force';
  };

  // "programming 262", "progress 128": the steps of the file's upload, in words.
  const progressText = (step) => {
    const [name, value] = step.split(' ');
    if (name === 'programming') {
      fileBytes = Number(value);
      return 'Programming ' + value + ' bytes…';
    }
    return 'Programming: ' + value + (fileBytes ? ' of ' + fileBytes : '') + ' bytes sent…';
  };

  const show = (state) => {
    setText('presence', state.presence, state.present);
    const passed = /PASSED/.test(state.last_result);
    const failed = /FAILED/.test(state.last_result);
    setText('last-result', state.last_result, passed ? true : failed ? false : undefined);
    setText('pending', uploadsText(state));
    setText('rt-source', sourceText(state.rt_source));
    const air = state.on_air;
    if (air.error) {
      setText('rt', air.error, false);
    } else {
      setText('pi', air.pi + (air.call_letters ? ' ' + air.call_letters : ''));
      setText('pty', air.pty + ' ' + air.pty_name);
      for (const name of ['tp', 'ta', 'ms', 'di', 'af']) setText(name, air[name]);
      // The 64 characters radios get, without the spaces that pad them out.
      setText('rt', '[' + air.rt.trimEnd() + '] (A/B ' + air.rt_ab + ')');
      setText('rt-now', air.rt.trimEnd() || '\u00a0');
      const list = byId('ps-frames');
      const shown = air.ps_frames.map((f) => '[' + f + ']').join('\n');
      if (list.dataset.shown !== shown || list.dataset.static !== String(air.ps_static)) {
        list.dataset.shown = shown;
        list.dataset.static = String(air.ps_static);
        list.replaceChildren(...air.ps_frames.map((f) => {
          const item = document.createElement('li');
          item.textContent = '[' + f + ']';
          return item;
        }));
        if (!air.ps_frames.length) list.textContent = 'none';
        if (air.ps_static) list.append(' (a static PS)');
        frames = air.ps_frames;
        frameIndex = 0;
        showFrame();
      }
      frameMs = air.frame_ms;
      const notes = byId('differences');
      const differences = air.differences.map((d) => 'shows otherwise: ' + d).join('\n');
      if (notes.dataset.shown !== differences) {
        notes.dataset.shown = differences;
        notes.replaceChildren(...air.differences.map((d) => {
          const item = document.createElement('li');
          item.textContent = 'shows otherwise: ' + d;
          return item;
        }));
      }
    }
    if (sendingFile && state.send_progress) setText('file-progress', progressText(state.send_progress));
    if (awaitingUpload && !state.pending && !state.uploading) {
      awaitingUpload = false;
      setText('live-result', 'Taken. ' + state.last_result, passed ? true : failed ? false : undefined);
    } else if (awaitingUpload && !state.present) {
      setText('live-result', 'Taken; it goes out when the encoder is back (' + state.presence + ').');
    }
  };

  // One request at a time: a poll asked for while one is under way follows it at once, so
  // that sending never starts a second round of polls.
  let polling = false;
  let pollSoon = false;
  const poll = async () => {
    clearTimeout(pollTimer);
    if (polling) {
      pollSoon = true;
      return;
    }
    if (tokenRequired && !token) return askToken('');
    polling = true;
    try {
      const answer = await request('/onair');
      if (answer.status === 200) {
        show(JSON.parse(answer.text));
        setText('connection', 'Connected: the service answers.', true);
      } else {
        setText('connection', 'The service refused: ' + reasonOf(answer.text), false);
      }
    } catch (error) {
      if (error instanceof TokenRefused) {
        polling = false;
        pollSoon = false;
        return;
      }
      setText('connection', 'No answer from the service; trying again.', false);
    }
    polling = false;
    pollTimer = setTimeout(poll, pollSoon ? 0 : kPollMs);
    pollSoon = false;
  };

  const sendText = async (event) => {
    event.preventDefault();
    const form = event.currentTarget;
    const name = form.dataset.name;
    const button = form.querySelector('button');
    button.disabled = true;
    setText('live-result', 'Sending…');
    try {
      const answer = await request('/set', new URLSearchParams({[name]: form.elements[name].value}),
                                   'application/x-www-form-urlencoded;charset=UTF-8');
      const lines = answer.text.split('\r\n').filter((line) => line);
      if (answer.status === 200) {
        const notes = lines.slice(1).join('; ');
        awaitingUpload = true;
        setText('live-result', 'Taken' + (notes ? ' (' + notes + ')' : '') + '; uploading…');
        poll();
      } else {
        setText('live-result', 'Refused: ' + sentence(reasonOf(answer.text)) +
                ' Nothing was changed.', false);
      }
    } catch (error) {
      setText('live-result', error instanceof TokenRefused ? 'Not sent: the token was refused.' :
                                                     'Not sent: no answer from the service.', false);
    } finally {
      button.disabled = false;
    }
  };

  const sendFile = async (event) => {
    event.preventDefault();
    const file = byId('file').files[0];
    if (!file) return setText('file-result', 'Choose a settings file first.', false);
    if (file.size > kMaxFileBytes) {
      return setText('file-result', 'Not sent: ' + file.name + ' is larger than 8 KiB, more ' +
                     'than a settings file holds.', false);
    }
    const button = byId('send-file');
    button.disabled = true;
    sendingFile = true;
    fileBytes = 0;
    setText('file-progress', '');
    setText('file-result', 'Sending ' + file.name + '…');
    try {
      const answer = await request('/send?parse=' + byId('parse').value, await file.arrayBuffer(),
                                   'application/octet-stream');
      const text = answer.text.split('\r\n')[0].replace(/^[+-] /, '');
      if (answer.status === 200) {
        setText('file-result', 'Sent ' + file.name + ': ' + text, true);
      } else if (answer.status === 503) {
        setText('file-result', 'Not sent: ' + sentence(text), false);
      } else {
        setText('file-result', 'Refused: ' + sentence(text) + ' Nothing was changed.', false);
      }
    } catch (error) {
      setText('file-result', error instanceof TokenRefused ? 'Not sent: the token was refused.' :
                                                             'Not sent: no answer from the service.',
              false);
    } finally {
      sendingFile = false;
      button.disabled = false;
      setText('file-progress', '');
      poll();
    }
  };

  byId('file-form').addEventListener('submit', sendFile);
  byId('rt-form').addEventListener('submit', sendText);
  byId('ps-form').addEventListener('submit', sendText);
  byId('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    token = byId('token').value;
    byId('token').value = '';
    sessionStorage.setItem(kTokenKey, token);
    byId('token-section').hidden = true;
    setText('token-message', '');
    poll();
  });
  poll();
})();
</script>
</body>
</html>
)k58page";
// The browser hashes the exact text between the style tags, line breaks and indentation included,
// and applies the style only if the result matches this value in the policy. A single space
// changed in the CSS above without a new hash leaves the page working but unstyled. The hash
// covers the style element alone: a style attribute added to a tag would be blocked, which is why
// the markup uses classes and the script shows states by toggling good and bad. PageSecurityPolicy
// adds the single quotes that the policy's syntax wants, so they must not be part of this text.
const std::string_view kStyleHash = "sha256-syWLcrocyzFmB3FWAhcmWkDa/JXO+QyR8X1tVDS1suM=";
// Matched in the same way against the text between the script tags, comments included. On a
// mismatch the browser does not run the script at all: the page stays at "Connecting to the
// service…", nothing is polled and the forms send nothing, as the policy forbids plain submission.
// Inline handlers such as onclick are not covered by this hash, so handlers have to be attached
// with addEventListener, as the script does at its end. Whether a token is required reaches the
// script through the body's data-token attribute rather than its own text, so one hash serves both
// variants of the page.
const std::string_view kScriptHash = "sha256-LlzGdZHSk8nT10zszOq4o6BiADNThwnnsai/hspLl5w=";
// The same drawing stands in the link element of kHtml as a data: address, percent-encoded there
// because a bare # would begin a fragment and a double quote would end the attribute; a change to
// the picture has to reach both. A browser that honours that link has the icon without another
// request, while this copy answers those that ask for /favicon.ico. The xmlns attribute is needed
// because the SVG is served as a document of its own, where a browser would not draw it without
// the namespace. The raw string's delimiter lets the quotes stand unescaped.
const std::string_view kIconSvg = R"k58page(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><rect width="32" height="32" rx="6" fill="#1d4f91"/><path d="M16 17v11M10 28h12" stroke="#fff" stroke-width="2.5" stroke-linecap="round"/><circle cx="16" cy="14" r="3" fill="#fff"/><path d="M9.5 7.5a9 9 0 0 0 0 13M22.5 7.5a9 9 0 0 1 0 13" fill="none" stroke="#fff" stroke-width="2.5" stroke-linecap="round"/></svg>)k58page";
// clang-format on

}  // namespace k58::serve::page
