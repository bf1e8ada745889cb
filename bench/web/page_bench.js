// The show in headless Chromium (SwiftShader's WebGL) served from 127.0.0.1 by the same server
// as `make run-web`: prints the start's steps and the time from the page's load to the first
// show frame, then plays SECONDS more of the show with its music and prints the frame rate and
// the frame time's median, 99th percentile and worst over the frames drawn while the music plays.
// With LOADS above 1 the page is loaded that many times in the same browser (the last one plays)
// and the median first-frame time is printed too.
//   node bench/web/page_bench.js WEB_DIR [SECONDS [LOADS]]    (make bench-web)
// Times are the page's own clock (performance.now(), 0 at the page's load).
'use strict';
const {spawn} = require('child_process');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const {openPage, sleep} = require(path.join(__dirname, '../../tests/gl_layer/page_driver.js'));

const [webDir, secondsText = '10', loadsText = '1'] = process.argv.slice(2);
const playSeconds = Number(secondsText), loads = Math.max(1, Number(loadsText));

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const port = probe.address().port;
      probe.close(() => resolve(port));
    });
  });
}

function answers(url) {
  return new Promise((resolve) => {
    http.get(url, (response) => {
      response.resume();
      resolve(response.statusCode === 200);
    }).on('error', () => resolve(false));
  });
}

// Polls `expression` in the page until it is truthy; its value, or null after `timeoutMs`.
async function waitFor(page, expression, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const value = await page.evaluate(expression);
    if (value)
      return value;
    await sleep(50);
  }
  return null;
}

function percentile(sorted, fraction) {
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

function printFrameRate(times, from) {
  const played = times.filter((t) => t >= from);
  const gaps = played.slice(1).map((t, k) => t - played[k]).sort((a, b) => a - b);
  if (gaps.length < 2) {
    console.log('frame rate: too few frames drawn (' + played.length + ')');
    return;
  }
  const span = played[played.length - 1] - played[0];
  console.log('frames while the music plays: ' + played.length + ' in ' +
              (span / 1000).toFixed(1) + ' s');
  console.log('frame rate: ' + (1000 * gaps.length / span).toFixed(1) + ' frames a second');
  console.log('frame time: median ' + percentile(gaps, 0.5).toFixed(1) + ' ms, p99 ' +
              percentile(gaps, 0.99).toFixed(1) + ' ms, worst ' +
              gaps[gaps.length - 1].toFixed(1) + ' ms');
}

// One load of the page in the open browser: its start's steps printed; the first show frame's
// time and the time the music began, or null when no show frame came.
async function loadOnce(page, url, play) {
  await page.call('Page.navigate', {url});
  const first = await waitFor(page, 'Module.firstFrameMs', 180000);
  if (!first) {
    console.log('no show frame was drawn; the page\'s title: ' +
                await page.evaluate('document.title'));
    return null;
  }
  const plays = await waitFor(
      page, '(Module.timings.find((t) => t[0] == "music plays") || [])[1]', 60000);
  if (play > 0)
    await sleep(play * 1000);
  for (const [what, ms] of await page.evaluate('Module.timings'))
    console.log(String(ms).padStart(7) + ' ms  ' + what);
  console.log('first show frame: ' + Math.round(first) + ' ms from the page\'s load');
  if (!plays)
    console.log('the music never played');
  else if (play > 0)
    printFrameRate(await page.evaluate('Module.frameTimes'), plays);
  return plays ? first : null;
}

(async () => {
  const port = await freePort();
  const server = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1',
                                   '--directory', webDir], {stdio: 'ignore'});
  const base = 'http://127.0.0.1:' + port + '/';
  while (!(await answers(base + 'index.html')))
    await sleep(50);
  console.log('load average before: ' + os.loadavg().map((l) => l.toFixed(2)).join(' '));
  // A browser already running, as a viewer's is: it starts on a blank page and has settled
  // before the show's page is opened.
  // Its cache is off: every load fetches the files from the server as a first visit does.
  const page = await openPage('about:blank', ['--autoplay-policy=no-user-gesture-required']);
  await page.call('Network.enable', {});
  await page.call('Network.setCacheDisabled', {cacheDisabled: true});
  await sleep(3000);
  const firsts = [];
  for (let run = 1; run <= loads; ++run) {
    console.log('load ' + run + ' of ' + loads);
    const first = await loadOnce(page, base + 'index.html?autoplay', run == loads ? playSeconds : 0);
    if (first === null)
      break;
    firsts.push(first);
  }
  const sorted = firsts.slice().sort((a, b) => a - b);
  if (firsts.length == loads && loads > 1)
    console.log('first show frame, median of ' + loads + ' loads: ' +
                Math.round(percentile(sorted, 0.5)) + ' ms (' +
                firsts.map(Math.round).join(', ') + ')');
  console.log('load average after: ' + os.loadavg().map((l) => l.toFixed(2)).join(' '));
  server.kill();
  page.close(firsts.length == loads ? 0 : 1);
})();
