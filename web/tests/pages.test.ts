// The built pages in headless Chromium, served the way the shell serves them
// (exact keys, every other path gives the index page), with a stub bridge.
import { build as esbuild } from 'esbuild';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { TOKEN, usePages, webRoot, type Answers, type OpenOptions } from './support/pages';

const pages = usePages();

// The stub's answers: the overview of a paused recording, and a refused length.
const given: Answers = {
  overview: { value: { status: 'paused' } },
  set_buffer_seconds: { error: 'Choose one of the listed lengths.' },
};

async function open(
  path: string,
  options: OpenOptions = {},
): Promise<{ page: Page; scripts: string[]; errors: string[] }> {
  const page = await pages.newPage({ answers: given, ...options });
  const scripts: string[] = [];
  const errors: string[] = [];
  page.on('request', (r) => {
    if (r.resourceType() === 'script') scripts.push(new URL(r.url()).pathname);
  });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(pages.origin + path, { waitUntil: 'networkidle' });
  return { page, scripts, errors };
}

describe('routes', () => {
  it('renders only on the client: the served index page has no page content', async () => {
    const html = await (await fetch(`${pages.origin}/review`)).text();
    expect(html).toBe(await readFile(join(pages.dist, 'index.html'), 'utf8'));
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
    const page = await pages.newPage({ answers: given });
    const logged: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'error') logged.push(m.text());
    });
    await page.route(/\/assets\/MainPage-[^/]*\.js$/, (route) => route.abort());
    await page.goto(`${pages.origin}/`, { waitUntil: 'networkidle' });
    await expect.poll(() => page.locator('h1').textContent()).toBe('500');
    expect(await page.locator('p').textContent()).toBe('Internal Error');
    expect(logged.join('\n')).toMatch(/MainPage/);
    await page.close();
  });
  it('a page that fails while drawing shows the error page with 500', async () => {
    const page = await pages.newPage({ answers: given });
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
    await page.goto(`${pages.origin}/`, { waitUntil: 'networkidle' });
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
      entryPoints: [join(webRoot, 'src/lib/bridge.ts')],
      bundle: true,
      format: 'iife',
      globalName: 'bridgeUnderTest',
      write: false,
      logLevel: 'silent',
    });
    bundle = out.outputFiles[0].text;
  });

  it('fileAddress gives addresses the loopback server reads back exactly', async () => {
    const dir = join(pages.scratch, 'Vantrel clips ä#?%');
    await import('node:fs/promises').then((fs) => fs.mkdir(dir, { recursive: true }));
    const png = join(dir, 'frame 1 + 日本.png');
    const other = join(dir, 'not allowed.png');
    await writeFile(png, await readFile(join(pages.dist, 'favicon.png')));
    await writeFile(other, await readFile(join(pages.dist, 'favicon.png')));
    pages.allow(png);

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
    expect(result.address.startsWith(`${pages.origin}/${TOKEN}/%2F`)).toBe(true);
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
      const sent = (window as unknown as { __stub: { sent: unknown[] } }).__stub.sent;
      return { answer, failure, got, sent };
    });
    expect(result.answer).toEqual({ status: 'paused' });
    expect(result.failure).toBe('Choose one of the listed lengths.');
    expect(result.got).toEqual([{ name: 'Vantrel 1' }]);
    expect(result.sent).toEqual([
      { cmd: 'overview', args: {} },
      { cmd: 'set_buffer_seconds', args: { seconds: 7 } },
      { op: 'event.listen', args: { event: 'new-clip' } },
    ]);
    await page.close();
  });
});
