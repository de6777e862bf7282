#!/usr/bin/env node
// A fake GitHub in one process (see fake.mjs for the control routes and cues):
// the REST API (token in "Authorization: Bearer"), checked against
// peers/github/github-subset.openapi.json, and the attachment upload service,
// POST /user-attachments/assets?content_type=video/mp4&name=...&repository_id=N
// with the video as an application/octet-stream body of a stated length,
// answering {url} with a link into the web origin (the fake's own origin unless
// the state names another).
import { createHash } from 'node:crypto';
import { json, startFake } from './fake.mjs';

function freshState() {
  return {
    tokens: { 'ghp-tess': 'tess', 'ghp-other': 'octo-admin' },
    users: { tess: { login: 'tess', id: 1001, name: 'Tess Tester' }, 'octo-admin': { login: 'octo-admin', id: 1002, name: null } },
    // Repositories the token's account can push to, in pushed order; others
    // exist but are not listed.
    repos: [
      { id: 501, full_name: 'acme/web', private: true, listed: true },
      { id: 502, full_name: 'acme/mobile', private: false, listed: true },
      { id: 503, full_name: 'tess/notes', private: false, listed: true },
      { id: 777, full_name: 'octo/public-thing', private: false, listed: false },
    ],
    extraRepos: 0,
    issues: [
      { repo: 'acme/web', number: 12, title: 'Crash on save', state: 'open', pr: false, updated_at: '2026-12-01T10:00:00Z', comments: [] },
      { repo: 'acme/web', number: 7, title: 'Login button misaligned', state: 'closed', pr: false, updated_at: '2026-11-20T09:00:00Z', comments: [] },
      { repo: 'acme/web', number: 15, title: 'Save dialog: keep the folder', state: 'open', pr: true, updated_at: '2026-12-03T08:00:00Z', comments: [] },
    ],
    nextNumber: { 'acme/web': 16 },
    uploads: [],
    uploadLimit: 104857600,
    // The origin of the links the upload answers with; null: this fake's own.
    linkOrigin: null,
  };
}

const badCredentials = () => json(401, { message: 'Bad credentials', documentation_url: 'https://docs.github.com/rest' });
const notFound = () => json(404, { message: 'Not Found', documentation_url: 'https://docs.github.com/rest' });

function login(req, state) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  return m ? state.tokens[m[1]] ?? null : null;
}

function allRepos(state) {
  const extra = Array.from({ length: state.extraRepos }, (_, i) => ({ id: 10000 + i, full_name: `bulk/repo-${i}`, private: false, listed: true }));
  return [...state.repos, ...extra];
}

function repoAnswer(repo, port) {
  const [owner, name] = repo.full_name.split('/');
  return {
    id: repo.id,
    node_id: `R_${repo.id}`,
    name,
    full_name: repo.full_name,
    private: repo.private,
    owner: { login: owner, id: 1, type: 'Organization' },
    html_url: `https://127.0.0.1:${port}/${repo.full_name}`,
    url: `https://127.0.0.1:${port}/repos/${repo.full_name}`,
    description: null,
    fork: false,
    pushed_at: '2026-12-01T10:00:00Z',
  };
}

function issueAnswer(issue, port) {
  const kind = issue.pr ? 'pull' : 'issues';
  const answer = {
    id: 900000 + issue.number,
    node_id: `I_${issue.number}`,
    number: issue.number,
    title: issue.title,
    state: issue.state,
    html_url: `https://127.0.0.1:${port}/${issue.repo}/${kind}/${issue.number}`,
    url: `https://127.0.0.1:${port}/repos/${issue.repo}/issues/${issue.number}`,
    body: issue.body ?? null,
    comments: issue.comments.length,
    created_at: issue.updated_at,
    updated_at: issue.updated_at,
    user: { login: 'tess', id: 1001 },
    labels: [],
  };
  if (issue.pr) answer.pull_request = { url: `https://127.0.0.1:${port}/repos/${issue.repo}/pulls/${issue.number}`, html_url: answer.html_url };
  return answer;
}

// The queries the program sends: "repo:o/n is:issue|is:pull-request words".
function search(state, q) {
  const repo = /(?:^|\s)repo:(\S+)/.exec(q)?.[1];
  const kind = /(?:^|\s)is:(issue|pull-request)(?:\s|$)/.exec(q)?.[1];
  const words = q.split(/\s+/).filter((w) => w && !/^(repo|is):/.test(w)).map((w) => w.toLowerCase());
  return state.issues
    .filter((i) => i.repo === repo && (!kind || (kind === 'issue') !== i.pr))
    .filter((i) => words.every((w) => i.title.toLowerCase().includes(w) || `#${i.number}` === w || String(i.number) === w));
}

function repoOf(state, owner, name) {
  return allRepos(state).find((r) => r.full_name === `${owner}/${name}`);
}

function route(method, path, handle) {
  return {
    method,
    path,
    handle: (req, fake) => {
      const who = login(req, fake.state);
      if (!who) return badCredentials();
      return handle(req, { ...fake, who });
    },
  };
}

const routes = [
  route('GET', /^\/user$/, (req, { state, who }) => json(200, { ...state.users[who], type: 'User' })),
  route('GET', /^\/user\/repos$/, (req, { state, port }) => {
    const perPage = Number(req.params.get('per_page') ?? 30);
    return json(200, allRepos(state).filter((r) => r.listed).slice(0, perPage).map((r) => repoAnswer(r, port)));
  }),
  route('GET', /^\/repos\/([^/]+)\/([^/]+)$/, (req, { state, params, port }) => {
    const repo = repoOf(state, decodeURIComponent(params[1]), decodeURIComponent(params[2]));
    return repo ? json(200, repoAnswer(repo, port)) : notFound();
  }),
  route('GET', /^\/repos\/([^/]+)\/([^/]+)\/issues\/(\d+)$/, (req, { state, params, port }) => {
    const full = `${decodeURIComponent(params[1])}/${decodeURIComponent(params[2])}`;
    const issue = state.issues.find((i) => i.repo === full && i.number === Number(params[3]));
    return issue ? json(200, issueAnswer(issue, port)) : notFound();
  }),
  route('GET', /^\/search\/issues$/, (req, { state, port }) => {
    const found = search(state, req.params.get('q') ?? '')
      .sort((a, b) => (a.updated_at < b.updated_at ? 1 : -1))
      .slice(0, Number(req.params.get('per_page') ?? 30));
    return json(200, { total_count: found.length, incomplete_results: false, items: found.map((i) => ({ ...issueAnswer(i, port), score: 1 })) });
  }),
  route('POST', /^\/repos\/([^/]+)\/([^/]+)\/issues$/, (req, { state, params, port }) => {
    const full = `${decodeURIComponent(params[1])}/${decodeURIComponent(params[2])}`;
    if (!repoOf(state, ...full.split('/'))) return notFound();
    if (!req.json.title) return json(422, { message: 'Validation Failed', errors: [{ resource: 'Issue', code: 'missing_field', field: 'title' }] });
    const number = state.nextNumber[full] ?? 1;
    state.nextNumber[full] = number + 1;
    const issue = { repo: full, number, title: String(req.json.title), body: req.json.body ?? null, state: 'open', pr: false, updated_at: '2026-12-15T02:00:00Z', comments: [] };
    state.issues.push(issue);
    return json(201, issueAnswer(issue, port));
  }),
  route('POST', /^\/repos\/([^/]+)\/([^/]+)\/issues\/(\d+)\/comments$/, (req, { state, params, port }) => {
    const full = `${decodeURIComponent(params[1])}/${decodeURIComponent(params[2])}`;
    const issue = state.issues.find((i) => i.repo === full && i.number === Number(params[3]));
    if (!issue) return notFound();
    const id = 700000 + state.issues.reduce((n, i) => n + i.comments.length, 0);
    issue.comments.push({ id, body: req.json.body });
    const kind = issue.pr ? 'pull' : 'issues';
    return json(201, {
      id,
      node_id: `IC_${id}`,
      body: req.json.body,
      html_url: `https://127.0.0.1:${port}/${full}/${kind}/${issue.number}#issuecomment-${id}`,
      url: `https://127.0.0.1:${port}/repos/${full}/issues/comments/${id}`,
      issue_url: `https://127.0.0.1:${port}/repos/${full}/issues/${issue.number}`,
      user: { login: 'tess', id: 1001 },
      created_at: '2026-12-15T02:00:00Z',
      updated_at: '2026-12-15T02:00:00Z',
    });
  }),
  route('POST', /^\/user-attachments\/assets$/, (req, { state, port }) => {
    const repo = allRepos(state).find((r) => String(r.id) === req.params.get('repository_id'));
    if (!repo) return notFound();
    if (req.size > state.uploadLimit) return json(422, { message: 'Validation Failed', errors: [{ resource: 'Asset', code: 'custom', message: 'File size exceeds the limit' }] });
    const id = createHash('sha256').update(req.raw).digest('hex').slice(0, 32);
    state.uploads.push({ name: req.params.get('name'), repositoryId: repo.id, size: req.size, sha256: createHash('sha256').update(req.raw).digest('hex') });
    return json(201, { url: `${state.linkOrigin ?? `https://127.0.0.1:${port}`}/user-attachments/assets/${id}` });
  }),
];

// The upload is not in GitHub's published description: checked as the
// program's design gives it.
function checkUpload(req) {
  const problems = [];
  if (req.method !== 'POST') problems.push('the upload is a POST');
  const names = [...req.params.keys()];
  if (JSON.stringify(names) !== JSON.stringify(['content_type', 'name', 'repository_id'])) {
    problems.push(`the upload's query is content_type, name, repository_id in this order (got ${names.join(', ')})`);
  }
  if (req.params.get('content_type') !== 'video/mp4') problems.push('content_type must be video/mp4');
  if (!req.params.get('name')) problems.push('name must not be empty');
  if (!/^[1-9]\d*$/.test(req.params.get('repository_id') ?? '')) problems.push('repository_id must be a number');
  if ((req.headers['content-type'] ?? '') !== 'application/octet-stream') problems.push('the body is application/octet-stream');
  if (req.headers['content-length'] !== String(req.size)) problems.push('Content-Length must state the body\'s size');
  if (req.headers['transfer-encoding']) problems.push('the body goes with a stated length, not chunked');
  return problems;
}

// Every REST call carries these, the token aside.
function checkHeaders(req) {
  const problems = [];
  if (req.headers.accept !== 'application/vnd.github+json') problems.push('Accept must be application/vnd.github+json');
  if (req.headers['x-github-api-version'] !== '2022-11-28') problems.push('X-GitHub-Api-Version must be 2022-11-28');
  if (!/^Bearer \S+$/.test(req.headers.authorization ?? '')) problems.push('Authorization must be "Bearer" and the token');
  if (req.headers['user-agent'] !== 'Vantrel/0.1.0') problems.push('User-Agent must be Vantrel/0.1.0');
  return problems;
}

startFake({
  name: 'github',
  state: freshState,
  apis: [
    { match: (path) => (path === '/user-attachments/assets' ? path : null), check: (req) => [...checkHeaders(req), ...checkUpload(req)] },
    { match: (path, req) => (checkHeaders(req).length > 0 ? path : null), check: checkHeaders },
    { match: (path) => path, openapi: 'peers/github/github-subset.openapi.json' },
  ],
  routes,
});
