// Opens a page in headless Chromium (SwiftShader's WebGL) and talks to it over the DevTools
// protocol on a pipe: waits until the page's title matches a pattern, then prints the value of an
// expression evaluated in the page. For the browser tests.
//   node page_driver.js URL TITLE_PATTERN EXPRESSION TIMEOUT_MS [CHROMIUM_FLAG...]
// Exit status 0 with the value on standard output; 1 with the last title seen on standard error
// when the title never matched. The benchmarks under bench/web use its openPage.
'use strict';
const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

// Starts Chromium on `url`; resolves to {evaluate(text), call(method, params), close(status)}:
// evaluate gives an expression's value in the page, call sends the page a DevTools command and
// gives its reply, close ends the browser and the process with `status`.
async function openPage(url, extraFlags) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvenith-chromium-'));
  const browser = spawn(process.env.CHROMIUM || 'chromium', [
    '--headless=new', '--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--window-size=640,480', '--no-first-run', '--remote-debugging-pipe',
    '--user-data-dir=' + profile, ...extraFlags, 'about:blank',
  ], {stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe']});
  const toBrowser = browser.stdio[3], fromBrowser = browser.stdio[4];

  let nextId = 1, pending = new Map(), received = '';
  fromBrowser.on('data', (chunk) => {
    received += chunk.toString('utf8');
    let end;
    while ((end = received.indexOf('\0')) >= 0) {
      const message = JSON.parse(received.slice(0, end));
      received = received.slice(end + 1);
      const waiter = pending.get(message.id);
      if (waiter) {
        pending.delete(message.id);
        waiter(message);
      }
    }
  });

  function send(method, params = {}, sessionId) {
    const id = nextId++;
    const message = {id, method, params};
    if (sessionId)
      message.sessionId = sessionId;
    toBrowser.write(JSON.stringify(message) + '\0');
    return new Promise((resolve) => pending.set(id, resolve));
  }

  function close(status) {
    browser.on('exit', () => {
      try {
        fs.rmSync(profile, {recursive: true, force: true});
      } catch (error) {
        // Chromium's helpers may still be writing; the folder is in the temporary folder.
      }
      process.exit(status);
    });
    send('Browser.close');
    setTimeout(() => browser.kill('SIGKILL'), 3000);
  }

  const created = await send('Target.createTarget', {url});
  const attached =
      await send('Target.attachToTarget', {targetId: created.result.targetId, flatten: true});
  const session = attached.result.sessionId;
  async function evaluate(text) {
    const reply = await send('Runtime.evaluate', {expression: text, returnByValue: true}, session);
    return reply.result && reply.result.result ? reply.result.result.value : undefined;
  }
  const call = (method, params) => send(method, params, session);
  return {evaluate, call, close};
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const [url, pattern, expression, timeoutText, ...extraFlags] = process.argv.slice(2);
  const titlePattern = new RegExp(pattern);
  const page = await openPage(url, extraFlags);
  const deadline = Date.now() + Number(timeoutText);
  let title = '';
  while (Date.now() < deadline) {
    title = String(await page.evaluate('document.title'));
    if (titlePattern.test(title)) {
      process.stdout.write(String(await page.evaluate(expression)));
      page.close(0);
      return;
    }
    await sleep(100);
  }
  process.stderr.write('the title never matched /' + pattern + '/; it was: ' + title + '\n');
  page.close(1);
}

module.exports = {openPage, sleep};
if (require.main === module)
  main();
