import type { Component } from 'svelte';

export type PageModule = { default: Component };

// The two routes: "/" is the main window's page, "/review" the review window's.
export const routes: Record<string, () => Promise<PageModule>> = {
  '/': () => import('./routes/MainPage.svelte'),
  '/review': () => import('./routes/ReviewPage.svelte'),
};

// The route for a location path: exact match, ignoring one trailing slash;
// the index page's own name is the root. Null when no route matches.
export function matchRoute(pathname: string): string | null {
  let path = pathname || '/';
  if (path === '/index.html') path = '/';
  if (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1);
  return Object.hasOwn(routes, path) ? path : null;
}

type Listener = (path: string) => void;
const listeners = new Set<Listener>();

// Tells `fn` about every navigation; returns the function that stops it.
export function onNavigate(fn: Listener): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// Shows another route without reloading the document.
export function goto(path: string): void {
  history.pushState(null, '', path);
  for (const fn of listeners) fn(location.pathname);
}

if (typeof window !== 'undefined') {
  window.addEventListener('popstate', () => {
    for (const fn of listeners) fn(location.pathname);
  });
}
