// The built pages in headless Chromium, served the way the shell serves them
// (exact keys, every other path gives the index page), with a stub bridge.
import { build as esbuild } from 'esbuild';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const here = resolve(__dirname, '..');
const TOKEN = '0123456789abcdef0123456789abcdef';
const MIME: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
};

let dist = '';
let scratch = '';
let server: Server;
let origin = '';
let context: BrowserContext;
const allowed = new Set<string>();

async function serveFile(res: import('node:http').ServerResponse, file: string) {
  const body = await readFile(file);
  res.writeHead(200, { 'content-type': MIME[extname(file)] ?? 'application/octet-stream' });
  res.end(body);
}

// The pages: a file of the build by its exact path, else the index page.
// The loopback file server: /TOKEN/file/<one percent-encoded segment>.
async function handle(req: import('node:http').IncomingMessage, res: import('node:http').ServerResponse) {
  const target = (req.url ?? '/').split('?')[0];
  const filePrefix = `/${TOKEN}/`;
  if (target.startsWith(filePrefix)) {
    const segment = target.slice(filePrefix.length);
    let path = '';
    try {
      path = decodeURIComponent(segment);
    } catch {
      path = '';
    }
    if (segment.includes('/') || !allowed.has(path)) {
      res.writeHead(404).end();
      return;
    }
    res.setHeader('access-control-allow-origin', '*');
    await serveFile(res, path);
    return;
  }
  const key = target === '/' ? '/index.html' : target;
  const file = join(dist, key);
  const isKey =
    !key.includes('..') && (await stat(file).then((s) => s.isFile()).catch(() => false));
  await serveFile(res, isKey ? file : join(dist, 'index.html'));
}

// Stands in for the shell: the reply-capable handler "vantrel" and the
// document-start globals.
function stubBridge(assetOrigin: string) {
  const w = window as unknown as Record<string, unknown>;
  const sent: unknown[] = [];
  w.__sent = sent;
  w.__VANTREL__ = Object.freeze({ assetOrigin });
  w.webkit = {
    messageHandlers: {
      vantrel: {
        postMessage(message: { cmd: string }) {
          sent.push(message);
          if (message.cmd === 'overview') return Promise.resolve({ status: 'paused' });
          if (message.cmd === 'set_buffer_seconds')
            return Promise.reject(new Error('Choose one of the listed lengths.'));
          return Promise.resolve(null);
        },
      },
    },
  };
}

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'vantrel-pages-'));
  dist = process.env.VANTREL_WEB_DIST ?? '';
  if (!dist) {
    dist = join(scratch, 'dist');
    await build({ root: here, logLevel: 'silent', build: { outDir: dist, emptyOutDir: true } });
  }
  server = createServer((req, res) => {
    handle(req, res).catch(() => res.writeHead(500).end());
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  await context.addInitScript(stubBridge, `${origin}/${TOKEN}/`);
});

afterAll(async () => {
  await context?.close();
  await new Promise((done) => server?.close(done));
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

async function open(path: string): Promise<{ page: Page; scripts: string[]; errors: string[] }> {
  const page = await context.newPage();
  const scripts: string[] = [];
  const errors: string[] = [];
  page.on('request', (r) => {
    if (r.resourceType() === 'script') scripts.push(new URL(r.url()).pathname);
  });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(origin + path, { waitUntil: 'networkidle' });
  return { page, scripts, errors };
}

describe('routes', () => {
  it('renders only on the client: the served index page has no page content', async () => {
    const html = await (await fetch(`${origin}/review`)).text();
    expect(html).toBe(await readFile(join(dist, 'index.html'), 'utf8'));
    expect(html).toContain('<title>Vantrel</title>');
    expect(html).toMatch(/<div style="display: contents">\s*<\/div>/);
    expect(html).toMatch(/<link rel="modulepreload" crossorigin href="\/assets\/Layout-[^"]+\.js">/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[^"]+\.css">/);
  });

  it.each([
    ['/', 'MainPage'],
    ['/index.html', 'MainPage'],
    ['/review', 'ReviewPage'],
    ['/review/', 'ReviewPage'],
  ])('%s shows its page and no error', async (path, chunk) => {
    const { page, scripts, errors } = await open(path);
    expect(await page.title()).toBe('Vantrel');
    expect(scripts.some((s) => s.includes(`/${chunk}-`))).toBe(true);
    expect(scripts.some((s) => s.includes(chunk === 'MainPage' ? '/ReviewPage-' : '/MainPage-'))).toBe(false);
    expect(await page.locator('h1', { hasText: /^(404|500)$/ }).count()).toBe(0);
    expect(errors).toEqual([]);
    await page.close();
  });

  it.each(['/nothing', '/review/extra', '/Review', '/settings?tab=jira'])(
    '%s shows the error page with 404',
    async (path) => {
      const { page } = await open(path);
      await expect.poll(() => page.locator('h1').textContent()).toBe('404');
      expect(await page.locator('p').textContent()).toBe('Not Found');
      await page.close();
    },
  );
  it('a page that cannot load shows the error page with 500 and logs the error', async () => {
    const page = await context.newPage();
    const logged: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'error') logged.push(m.text());
    });
    await page.route(/\/assets\/MainPage-[^/]*\.js$/, (route) => route.abort());
    await page.goto(`${origin}/`, { waitUntil: 'networkidle' });
    await expect.poll(() => page.locator('h1').textContent()).toBe('500');
    expect(await page.locator('p').textContent()).toBe('Internal Error');
    expect(logged.join('\n')).toMatch(/MainPage/);
    await page.close();
  });
  it('a page that fails while drawing shows the error page with 500', async () => {
    const page = await context.newPage();
    const logged: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'error') logged.push(m.text());
    });
    await page.route(/\/assets\/MainPage-[^/]*\.js$/, (route) =>
      route.fulfill({
        contentType: 'text/javascript',
        body: "export default function Broken() { throw new Error('drawing failed'); }",
      }),
    );
    await page.goto(`${origin}/`, { waitUntil: 'networkidle' });
    await expect.poll(() => page.locator('h1').textContent()).toBe('500');
    expect(await page.locator('p').textContent()).toBe('Internal Error');
    expect(logged.join('\n')).toMatch(/drawing failed/);
    await page.close();
  });

  it('follows history navigation without reloading the document', async () => {
    const { page } = await open('/');
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 42));
    await page.evaluate(() => {
      history.pushState(null, '', '/nothing');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await expect.poll(() => page.locator('h1').textContent()).toBe('404');
    await page.goBack();
    await expect.poll(() => page.locator('h1', { hasText: '404' }).count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { marker: number }).marker)).toBe(42);
    await page.close();
  });
});

describe('stylesheet', () => {
  const tokens = async (page: Page) =>
    page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      const get = (n: string) => s.getPropertyValue(n).trim();
      return {
        bg: get('--bg'),
        accent: get('--accent'),
        line: get('--line'),
        radius: get('--radius'),
        radiusLg: get('--radius-lg'),
        body: getComputedStyle(document.body).backgroundColor,
      };
    });

  it('follows the system appearance at once', async () => {
    const { page } = await open('/');
    await page.emulateMedia({ colorScheme: 'light' });
    expect(await tokens(page)).toEqual({
      bg: '#f3f4f7',
      accent: '#2f6bff',
      line: '#1e243c24',
      radius: '8px',
      radiusLg: '12px',
      body: 'rgb(243, 244, 247)',
    });
    await page.emulateMedia({ colorScheme: 'dark' });
    expect(await tokens(page)).toEqual({
      bg: '#16181d',
      accent: '#3d6fe8',
      line: '#ffffff1c',
      radius: '8px',
      radiusLg: '12px',
      body: 'rgb(22, 24, 29)',
    });
    await page.close();
  });

  it('a disabled button neither changes colour on hover nor moves when pressed', async () => {
    const { page } = await open('/');
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
    await page.evaluate(() => {
      document.body.insertAdjacentHTML(
        'beforeend',
        '<button id="off" disabled>Off</button><button id="on">On</button>',
      );
    });
    const look = (id: string) =>
      page.evaluate((id) => {
        const s = getComputedStyle(document.getElementById(id)!);
        return { bg: s.backgroundColor, transform: s.transform, opacity: s.opacity };
      }, id);
    const before = await look('off');
    expect(before.opacity).toBe('0.5');
    await page.hover('#off', { force: true });
    await page.mouse.down();
    expect(await look('off')).toEqual(before);
    await page.mouse.up();

    const idle = await look('on');
    await page.hover('#on');
    expect((await look('on')).bg).toBe('rgb(35, 88, 224)'); // --accent-hover
    await page.mouse.down();
    expect((await look('on')).transform).toBe('matrix(1, 0, 0, 1, 0, 1)');
    await page.mouse.up();
    expect(idle.bg).toBe('rgb(47, 107, 255)'); // --accent
    await page.close();
  });

  it('the recording dot pulses unless reduced motion is asked for', async () => {
    const { page } = await open('/');
    await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<span id="dot" class="dot recording"></span>');
    });
    const animation = () =>
      page.evaluate(() => getComputedStyle(document.getElementById('dot')!).animationName);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    expect(await animation()).toBe('pulse');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expect(await animation()).toBe('none');
    await page.close();
  });
});

describe('bridge in the browser', () => {
  let bundle = '';

  beforeAll(async () => {
    const out = await esbuild({
      entryPoints: [join(here, 'src/lib/bridge.ts')],
      bundle: true,
      format: 'iife',
      globalName: 'bridgeUnderTest',
      write: false,
      logLevel: 'silent',
    });
    bundle = out.outputFiles[0].text;
  });

  it('fileAddress gives addresses the loopback server reads back exactly', async () => {
    const dir = join(scratch, 'Vantrel clips ä#?%');
    await import('node:fs/promises').then((fs) => fs.mkdir(dir, { recursive: true }));
    const png = join(dir, 'frame 1 + 日本.png');
    const other = join(dir, 'not allowed.png');
    await writeFile(png, await readFile(join(dist, 'favicon.png')));
    await writeFile(other, await readFile(join(dist, 'favicon.png')));
    allowed.add(png);

    const { page } = await open('/review');
    await page.addScriptTag({ content: bundle });
    const result = await page.evaluate(
      async ([allowedPath, refusedPath]) => {
        const b = (window as unknown as { bridgeUnderTest: typeof import('../src/lib/bridge') })
          .bridgeUnderTest;
        const load = (src: string) =>
          new Promise<number>((done) => {
            const img = new Image();
            img.onload = () => done(img.naturalWidth);
            img.onerror = () => done(-1);
            img.src = src;
          });
        const address = b.fileAddress(allowedPath);
        return {
          address,
          width: await load(address),
          refused: await load(b.fileAddress(refusedPath)),
          status: (await fetch(address)).status,
        };
      },
      [png, other],
    );
    expect(result.address.startsWith(`${origin}/${TOKEN}/%2F`)).toBe(true);
    expect(result.address).not.toMatch(/[ #?+äé日本]/);
    expect(result.width).toBe(64);
    expect(result.refused).toBe(-1);
    expect(result.status).toBe(200);
    await page.close();
  });

  it('callCommand and subscribe speak the shell’s messages', async () => {
    // The error page, which calls nothing by itself.
    const { page } = await open('/nothing');
    await page.addScriptTag({ content: bundle });
    const result = await page.evaluate(async () => {
      const b = (window as unknown as { bridgeUnderTest: typeof import('../src/lib/bridge') })
        .bridgeUnderTest;
      const answer = await b.callCommand('overview');
      const failure = await b.callCommand('set_buffer_seconds', { seconds: 7 }).catch((e) => String(e));
      const got: unknown[] = [];
      const stop = await b.subscribe('new-clip', (p) => got.push(p));
      window.__VANTREL_EVENT__!('new-clip', { name: 'Vantrel 1' });
      stop();
      window.__VANTREL_EVENT__!('new-clip', { name: 'Vantrel 2' });
      const sent = (window as unknown as { __sent: unknown[] }).__sent;
      return { answer, failure, got, sent };
    });
    expect(result.answer).toEqual({ status: 'paused' });
    expect(result.failure).toBe('Choose one of the listed lengths.');
    expect(result.got).toEqual([{ name: 'Vantrel 1' }]);
    expect(result.sent).toEqual([
      { cmd: 'overview', args: {} },
      { cmd: 'set_buffer_seconds', args: { seconds: 7 } },
    ]);
    await page.close();
  });
});
