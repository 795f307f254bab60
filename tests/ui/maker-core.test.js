/* End to end with the real core and fakes of the maker's web site and authentication service on
   127.0.0.1: the news document reaches the cards, feedback reaches the site and its answers reach the
   form, the maker-account block reads the (empty) link list, and a signed release made by
   scripts/package-update goes from the banner to the installed program. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { execFileSync } = require('node:child_process');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason({ core: true });
if (skip) console.log(`# ${skip}`);

/* A loopback origin answering by method and path from routes the test sets; anything else is 404. */
function origin() {
  const routes = new Map();
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', d => { body += d; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      seen.push({ method: req.method, path: url.pathname, type: req.headers['content-type'] || '', ua: req.headers['user-agent'] || '', body });
      const r = routes.get(req.method + ' ' + url.pathname);
      const a = r ? r(body) : { status: 404, body: 'not found', type: 'text/plain' };
      res.writeHead(a.status, { 'Content-Type': a.type || 'application/json' });
      res.end(a.body);
    });
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`,
    on: (route, fn) => routes.set(route, fn),
    json: (route, value, status = 200) => routes.set(route, () => ({ status, body: JSON.stringify(value) })),
    seen: p => seen.filter(s => s.path === p),
    close: () => new Promise(r => server.close(() => r()))
  })));
}

const NEWS = [
  { color: 'red', tag: 'Івент', title: '<b>Турнір</b>', text: 'Субота', go: 'servers', cta: 'До серверів' },
  { color: 'blue', title: 'Друга', text: 'два', go: 'settings:net', image: 'http://127.0.0.1:1/x.png' },
  { color: 'violet', title: 'Третя', text: 'три' },
  { title: 'Четверта', text: 'чотири' }
];

describe('maker services with the real core', { skip: skip || false }, () => {
  let suite;
  let site;
  let auth;
  let tmp;
  before(async () => {
    site = await origin();
    auth = await origin();
    site.json('GET /downloads/dalvo-launcher/news.json', NEWS);
    site.json('POST /api/launcher/ping', {});
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-maker-'));
    const endpoints = path.join(tmp, 'endpoints.json');
    fs.writeFileSync(endpoints, JSON.stringify({ dalvo_site: site.url, dalvo_auth: auth.url }));
    suite = await startSuite({ core: true, coreArgs: ['--endpoints', endpoints] });
  });
  after(async () => {
    if (suite) await suite.close();
    if (site) await site.close();
    if (auth) await auth.close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('the news document from the site replaces the built-in cards', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await until(() => page.evaluate(() => __loop.hooks.api.news().length === 4), 'news from the site');
      await page.evaluate(() => {
        if (!document.querySelector('#hNews')) {
          const d = document.createElement('div');
          d.id = 'hNews';
          document.querySelector('#page-home').appendChild(d);
        }
        __loop.hooks.hooks.call('renderNews');
      });
      const cards = await page.$$eval('#hNews .ncard', els => els.map(e => [e.querySelector('.nTitle').textContent, e.getAttribute('data-go'), !!e.querySelector('.nPic')]));
      assert.deepEqual(cards, [['<b>Турнір</b>', 'servers', false], ['Друга', 'settings:net', false], ['Третя', null, false]]);
      assert.equal(site.seen('/downloads/dalvo-launcher/news.json')[0].ua, 'DalvoLauncher/2.0');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('feedback reaches the site as JSON; the site\'s answers reach the form', async () => {
    const replies = [
      { status: 500, body: JSON.stringify({ message: '<b>Зайнято</b>' }) },
      { status: 201, body: JSON.stringify({ id: 77 }) }
    ];
    site.on('POST /api/launcher/feedback', () => replies.shift());
    const p = await suite.open();
    const { page } = p;
    try {
      await until(() => page.evaluate(() => !!__loop.hooks.settings().close_button), 'settings');
      await page.click('#rbFeedback');
      await page.waitForSelector('#modal #fbText');
      await page.fill('#fbText', '  Гра не стартує з Fabric  ');
      await page.fill('#fbContact', 'tg: @me');
      await page.click('#fbSend');
      await until(() => page.isVisible('#modal .mErr'), 'error line');
      assert.equal(await page.textContent('#modal .mErr'), '<b>Зайнято</b>');
      await page.click('#fbSend');
      await until(() => page.$('#modal .fbDone'), 'thanks');
      assert.equal(await page.textContent('#modal .fbNo'), 'Звернення №77 отримали — розберемося.');
      const sent = site.seen('/api/launcher/feedback');
      assert.equal(sent.length, 2);
      assert.match(sent[1].type, /^application\/json/);
      const body = JSON.parse(sent[1].body);
      assert.deepEqual(Object.assign({}, body, { system: body.system.replace(/\d+(,\d)?/, 'N') }), {
        type: 'bug', text: 'Гра не стартує з Fabric', contact: 'tg: @me', website: '', nick: '', version: '2.0.26', system: 'Linux • N ГБ', page: 'home'
      });
      /* Without the route the site answers 404: the core's own text. */
      site.on('POST /api/launcher/feedback', () => ({ status: 404, body: 'no' , type: 'text/plain' }));
      await page.evaluate(() => __loop.hooks.hooks.call('feedback', 'Ще один звіт про збій'));
      await page.waitForSelector('#modal #fbSend');
      await page.click('#fbSend');
      await until(() => page.isVisible('#modal .mErr'), 'error line');
      assert.equal(await page.textContent('#modal .mErr'), 'Сервер ще не приймає звернення з лаунчера — спробуй пізніше');
    } finally {
      await p.close();
    }
  });

  it('the maker-account block reads the empty link list from the core', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await until(() => page.evaluate(() => !!__loop.hooks.settings().close_button), 'settings');
      await page.evaluate(() => __loop.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="accounts"]', 'click');
      await until(() => page.$('.dvAdd'), 'block');
      assert.equal(await page.textContent('.dvAdd'), 'Під’єднати Dalvo-акаунт');
      assert.deepEqual(await page.evaluate(() => __loop.hooks.api.dalvo()), []);
      assert.equal(JSON.parse(fs.readFileSync(path.join(suite.dataDir, 'dalvo-links.json'), 'utf8')).length, 0);
    } finally {
      await p.close();
    }
  });
});

const haveMinisign = (() => {
  try {
    execFileSync('minisign', ['-v'], { stdio: 'ignore' });
    return true;
  } catch (e) {
    return false;
  }
})();

describe('self-update with the real core', { skip: skip || (!haveMinisign && 'minisign is not installed') || false }, () => {
  let suite;
  let site;
  let dl;
  let tmp;
  let target;
  const program = '/bin/echo';
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-upd-'));
    const pub = path.join(tmp, 'minisign.pub');
    const sec = path.join(tmp, 'minisign.key');
    execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec], { stdio: 'ignore' });
    const out = path.join(tmp, 'out');
    execFileSync(path.join(__dirname, '..', '..', 'scripts', 'package-update'),
      ['9.0.0', sec, program, out, 'https://dl.dalvo.example/rel', 'Нове: <b>швидше</b>'], { stdio: 'ignore' });
    const name = 'dalvo-launcher-9.0.0-linux-x86_64.tar.gz';
    const tarball = fs.readFileSync(path.join(out, name));
    site = await origin();
    dl = await origin();
    site.on('GET /downloads/dalvo-launcher/latest.json', () => ({ status: 200, body: fs.readFileSync(path.join(out, 'latest.json'), 'utf8') }));
    dl.on('GET /rel/' + name, () => ({ status: 200, body: tarball, type: 'application/gzip' }));
    /* The program the update replaces: a stand-in of its own. */
    target = path.join(tmp, 'stand-in');
    fs.copyFileSync('/bin/true', target);
    fs.chmodSync(target, 0o755);
    const endpoints = path.join(tmp, 'endpoints.json');
    fs.writeFileSync(endpoints, JSON.stringify({ dalvo_site: site.url, 'https://dl.dalvo.example': dl.url }));
    suite = await startSuite({ core: true, coreArgs: [
      '--endpoints', endpoints, '--updater-key', fs.readFileSync(pub).toString('base64'), '--install-target', target
    ] });
  });
  after(async () => {
    if (suite) await suite.close();
    if (site) await site.close();
    if (dl) await dl.close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('banner, download with progress, restart: the signed program replaces the running one', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await until(() => page.evaluate(() => {
        const b = document.querySelector('#updbar b');
        return !!b && b.textContent === 'Вийшла версія 9.0.0';
      }), 'banner');
      await page.click('#updbar [data-upd="go"]');
      await until(() => page.evaluate(() => __loop.hooks.api.upd().UPD.state === 'ready'), 'downloaded', 240000);
      /* The progress events come over the event stream, the answer over its own request: either may land
         first. */
      await until(() => page.evaluate(() => __loop.events.some(e => e.event === 'update-progress')), 'progress events');
      assert.equal(await page.textContent('#updbar .ubTxt b'), 'Версія 9.0.0 готова');
      assert.ok(fs.readFileSync(target).equals(fs.readFileSync('/bin/true')), 'nothing installed before the restart');
      await page.click('#updbar [data-upd="install"]');
      await until(() => fs.readFileSync(target).equals(fs.readFileSync(program)), 'installed');
      assert.equal(fs.statSync(target).mode & 0o777, 0o755);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
