// Starts the installed Chromium for the page tests, without downloading any
// browser, and offers the page's file inputs and downloads to the tests.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

export const WEB = new URL('..', import.meta.url).pathname;
export const ROOT = join(WEB, '..');
export const PAGE = join(WEB, 'dist', 'index.html');

const made = [];
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), `zov-web-${prefix}-`));
  made.push(dir);
  return dir;
}
process.on('exit', () => {
  for (const dir of made) rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
});

export async function launch() {
  const profile = tempDir('profile');
  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
  ];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    env: { ...process.env, TZ: 'UTC' },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
  };
  return browser;
}

// A fresh page on the built file (or at `url`), every request it makes
// recorded. `hash` is appended to the page's address (e.g. '#memory=64').
//
// A browser lets a page start only about ten downloads in a row, so tests
// that check many results read them through the links instead
// (`readLinks`); the page's policy forbids that, so such a page runs with it
// turned off.
export async function openPage(browser, { hash = '', url = pathToFileURL(PAGE).href, viewport = { width: 1000, height: 900 }, readLinks = false } = {}) {
  const page = await browser.newPage();
  if (readLinks) await page.setBypassCSP(true);
  await page.setViewport(viewport);
  await page.emulateTimezone('UTC');
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const downloads = tempDir('downloads');
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(url + hash);
  return { page, requests, errors, downloads };
}

// Hands `paths` to the input `id` and waits until each has its result link.
// Returns the links' attributes in the order of `paths`.
export async function submit(session, id, paths, timeout = 120000) {
  const { page } = session;
  const before = await page.$$eval('a[data-status]', (a) => a.length);
  const input = await page.$(`#${id}`);
  await input.uploadFile(...paths);
  await page.waitForFunction((n) => document.querySelectorAll('a[data-status]').length >= n, { timeout, polling: 50 },
    before + paths.length);
  const results = await page.$$eval('#results > li', (items) => items.map((li) => {
    const a = li.querySelector('a[data-status]');
    return {
      title: li.querySelector('h3').textContent,
      name: a.dataset.name,
      status: a.dataset.status,
      message: a.dataset.message || null,
      href: a.getAttribute('href'),
      seconds: a.dataset.seconds,
      wall: a.dataset.wall,
      coreStatus: a.dataset.coreStatus || null,
      path: a.dataset.path,
      text: li.textContent,
    };
  }));
  // Newest first on the page; one item per path, in the order of the paths.
  const mine = results.slice(0, paths.length).reverse();
  const byTitle = new Map(mine.map((r) => [r.title, r]));
  return paths.map((p) => {
    const base = p.split('/').pop();
    const r = byTitle.get(`Restore ${base}`) || byTitle.get(`Compress ${base}`);
    if (!r) throw new Error(`no result for ${base}`);
    return r;
  });
}

// Clicks the result link named `name` and returns the bytes downloaded.
export async function download(session, name, timeout = 120000) {
  const { page, downloads } = session;
  for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
  // A real click: the browser holds back a run of downloads that no user started.
  const links = await page.$$('a[data-status][href]');
  const names = await Promise.all(links.map((a) => a.evaluate((e) => e.dataset.name)));
  if (!names.includes(name)) throw new Error(`no link to save ${name}`);
  await links[names.indexOf(name)].click();
  const start = Date.now();
  for (;;) {
    const files = readdirSync(downloads).filter((f) => !f.endsWith('.crdownload'));
    if (files.length === 1 && !readdirSync(downloads).some((f) => f.endsWith('.crdownload'))) {
      const path = join(downloads, files[0]);
      const size = statSync(path).size;
      await new Promise((r) => setTimeout(r, 30));
      if (statSync(path).size === size) return { file: files[0], bytes: readFileSync(path) };
    }
    if (Date.now() - start > timeout) throw new Error(`download of ${name} did not finish`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The bytes behind the result link named `name`, read in the page.
export async function linkBytes(session, name) {
  const base64 = await session.page.$$eval('a[data-status][href]', async (links, n) => {
    const a = links.find((l) => l.dataset.name === n);
    if (!a) return null;
    const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }, name);
  if (base64 === null) throw new Error(`no link to save ${name}`);
  return Buffer.from(base64, 'base64');
}
