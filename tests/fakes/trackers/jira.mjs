#!/usr/bin/env node
// A fake Jira Cloud site, its API gateway and the Atlassian sign-in in one
// process (see fake.mjs for the control routes and cues):
//   /rest/api/3/...                    the site, Basic e-mail and API token
//   /ex/jira/{cloudId}/rest/api/3/...  the gateway, Basic (scoped tokens too)
//                                      or Bearer tokens of the sign-in
//   /_edge/tenant_info                 the site's cloud id
//   /authorize, /oauth/token,          the Atlassian sign-in: authorize
//   /oauth/token/accessible-resources  redirects at once with a code
//   /relay/token, /relay/refresh       the maker's sign-in relay
// Requests to Jira are checked against peers/jira/jira-subset.openapi.json,
// those to the sign-in against peers/jira/atlassian-oauth-3lo.openapi.json.
import { createHash } from 'node:crypto';
import { json, startFake } from './fake.mjs';

const CLOUD_ID = '5f0c1b9e-7a55-4c1e-9b7e-6a3c2f1d0e01';
const GATEWAY = /^\/ex\/jira\/([^/]+)(\/rest\/api\/3\/.*)$/;

function freshState() {
  return {
    cloudId: CLOUD_ID,
    accounts: [
      { email: 'tester@example.com', token: 'site-token', scoped: false },
      { email: 'tester@example.com', token: 'scoped-token', scoped: true },
    ],
    user: { accountId: '5b10a2844c20165700ede21g', displayName: 'Tess Tester', emailAddress: 'tester@example.com' },
    tenantInfo: true,
    // Extra projects named "Project 0001"... beside the two below.
    extraProjects: 0,
    projects: [
      { id: '10000', key: 'ABC', name: 'Acme Web' },
      { id: '10010', key: 'MOB', name: 'Mobile' },
    ],
    issueTypes: [
      { id: '10001', name: 'Task', subtask: false },
      { id: '10002', name: 'Bug', subtask: false },
      { id: '10003', name: 'Sub-task', subtask: true },
    ],
    // Create-form fields by ticket type id; other types get `defaultFields`.
    fields: {},
    defaultFields: [
      { fieldId: 'summary', key: 'summary', name: 'Summary', required: true, hasDefaultValue: false, schema: { type: 'string', system: 'summary' } },
      { fieldId: 'description', key: 'description', name: 'Description', required: false, hasDefaultValue: false, schema: { type: 'string', system: 'description' } },
      { fieldId: 'reporter', key: 'reporter', name: 'Reporter', required: true, hasDefaultValue: true, schema: { type: 'user', system: 'reporter' } },
    ],
    attachmentMeta: { enabled: true, uploadLimit: 10485760 },
    issues: [
      { id: '10012', key: 'ABC-12', summary: 'Crash on save', status: 'To Do', attachments: [], comments: [] },
      { id: '10007', key: 'ABC-7', summary: 'Login button misaligned', status: 'Done', attachments: [], comments: [] },
    ],
    nextIssue: { ABC: 13, MOB: 1 },
    oauth: { clientId: 'test-client-id', clientSecret: 'test-client-secret', expiresIn: 3600, refreshRotates: true },
    codes: {},
    accessTokens: {},
    refreshTokens: {},
    renewals: 0,
    sites: null, // null: the one site of this fake
    issued: 0,
  };
}

function allProjects(state) {
  const extra = Array.from({ length: state.extraProjects }, (_, i) => {
    const n = String(i + 1).padStart(4, '0');
    return { id: String(20000 + i), key: `P${n}`, name: `Project ${n}` };
  });
  return [...state.projects, ...extra].sort((a, b) => a.name.localeCompare(b.name));
}

// Who a request is: {kind: 'basic', account} or {kind: 'bearer'}, or null.
function caller(req, state, viaGateway, cloudId) {
  const auth = req.headers.authorization ?? '';
  if (auth.startsWith('Basic ')) {
    const text = Buffer.from(auth.slice(6), 'base64').toString('utf8');
    const at = text.indexOf(':');
    const account = state.accounts.find((a) => a.email === text.slice(0, at) && a.token === text.slice(at + 1));
    if (!account || (account.scoped && !viaGateway)) return null;
    if (viaGateway && cloudId !== state.cloudId) return null;
    return { kind: 'basic', account };
  }
  if (auth.startsWith('Bearer ') && viaGateway) {
    const token = state.accessTokens[auth.slice(7)];
    if (token && token.cloudIds.includes(cloudId)) return { kind: 'bearer' };
  }
  return null;
}

const unauthorized = () => json(401, { errorMessages: ['Client must be authenticated to access this resource.'] });

function issueAnswer(issue, port) {
  return {
    id: issue.id,
    key: issue.key,
    self: `https://127.0.0.1:${port}/rest/api/3/issue/${issue.id}`,
    fields: { summary: issue.summary, status: { name: issue.status, id: '1' } },
  };
}

function adfText(node) {
  if (!node || typeof node !== 'object') return '';
  if (node.type === 'text') return node.text ?? '';
  return (node.content ?? []).map(adfText).join(node.type === 'doc' ? '\n' : '');
}

// The JQL the program sends: key lists, summary prefixes, the user's open tickets.
function search(state, jql) {
  const keys = /key in \(([^)]*)\)/.exec(jql);
  if (keys) {
    const wanted = keys[1].split(',').map((k) => k.trim());
    return state.issues.filter((i) => wanted.includes(i.key));
  }
  const words = [...jql.matchAll(/summary ~ "((?:[^"\\]|\\.)*)\*"/g)].map((m) => m[1].replace(/\\(.)/g, '$1').toLowerCase());
  if (words.length > 0) {
    return state.issues.filter((i) => words.every((w) => i.summary.toLowerCase().split(/\s+/).some((s) => s.startsWith(w))));
  }
  if (jql.includes('currentUser()')) return state.issues.filter((i) => i.status !== 'Done');
  return [];
}

function jiraRoute(method, path, handle) {
  // The same handler answers on the site and through the gateway.
  const site = new RegExp(`^${path}$`);
  return {
    method,
    path: new RegExp(`^(?:/ex/jira/([^/]+))?${path}$`),
    handle: (req, fake) => {
      const m = fake.params;
      const viaGateway = m[1] !== undefined;
      const who = caller(req, fake.state, viaGateway, m[1]);
      if (!who) return unauthorized();
      const inner = site.exec(viaGateway ? req.path.slice(`/ex/jira/${m[1]}`.length) : req.path);
      return handle(req, { ...fake, who, params: inner });
    },
  };
}

const routes = [
  jiraRoute('GET', '/rest/api/3/myself', (req, { state }) => json(200, { ...state.user, active: true, timeZone: 'Europe/Berlin' })),
  jiraRoute('GET', '/rest/api/3/issue/([^/]+)', (req, { state, params, port }) => {
    const key = decodeURIComponent(params[1]);
    const issue = state.issues.find((i) => i.key === key || i.id === key);
    return issue ? json(200, issueAnswer(issue, port)) : json(404, { errorMessages: ['Issue does not exist or you do not have permission to see it.'], errors: {} });
  }),
  jiraRoute('GET', '/rest/api/3/issue/createmeta/([^/]+)/issuetypes', (req, { state, params }) => {
    const project = allProjects(state).find((p) => p.key === decodeURIComponent(params[1]));
    if (!project) return json(404, { errorMessages: ['No project could be found with key.'] });
    return json(200, { issueTypes: state.issueTypes, maxResults: 100, startAt: 0, total: state.issueTypes.length });
  }),
  jiraRoute('GET', '/rest/api/3/issue/createmeta/([^/]+)/issuetypes/([^/]+)', (req, { state, params }) => {
    const project = allProjects(state).find((p) => p.key === decodeURIComponent(params[1]));
    const type = state.issueTypes.find((t) => t.id === decodeURIComponent(params[2]));
    if (!project || !type) return json(404, { errorMessages: ['Issue type or project not found.'] });
    const fields = state.fields[type.id] ?? state.defaultFields;
    return json(200, { fields, maxResults: 200, startAt: 0, total: fields.length });
  }),
  jiraRoute('GET', '/rest/api/3/project/search', (req, { state }) => {
    const query = (req.params.get('query') ?? '').toLowerCase();
    const startAt = Number(req.params.get('startAt') ?? 0);
    const maxResults = Math.min(Number(req.params.get('maxResults') ?? 50), 100);
    const matching = allProjects(state).filter((p) => p.name.toLowerCase().includes(query) || p.key.toLowerCase().includes(query));
    const values = matching.slice(startAt, startAt + maxResults);
    return json(200, { values, startAt, maxResults, total: matching.length, isLast: startAt + values.length >= matching.length });
  }),
  jiraRoute('POST', '/rest/api/3/search/jql', (req, { state, port }) => {
    const found = search(state, req.json.jql).slice().reverse().slice(0, req.json.maxResults ?? 50);
    return json(200, { issues: found.map((i) => issueAnswer(i, port)), isLast: true });
  }),
  jiraRoute('GET', '/rest/api/3/attachment/meta', (req, { state }) => json(200, state.attachmentMeta)),
  jiraRoute('POST', '/rest/api/3/issue', (req, { state, port }) => {
    const fields = req.json.fields ?? {};
    const project = allProjects(state).find((p) => p.key === fields.project?.key);
    if (!project) return json(400, { errorMessages: [], errors: { project: 'valid project is required' } });
    const required = (state.fields[fields.issuetype?.id] ?? state.defaultFields)
      .filter((f) => f.required && !f.hasDefaultValue && !(f.fieldId in fields));
    if (required.length > 0) {
      return json(400, { errorMessages: [], errors: Object.fromEntries(required.map((f) => [f.fieldId, `${f.name} is required.`])) });
    }
    state.nextIssue[project.key] = (state.nextIssue[project.key] ?? 1);
    const key = `${project.key}-${state.nextIssue[project.key]++}`;
    const issue = {
      id: String(30000 + state.issues.length),
      key,
      summary: fields.summary,
      status: 'To Do',
      fields,
      description: adfText(fields.description),
      attachments: [],
      comments: [],
    };
    state.issues.push(issue);
    return json(201, { id: issue.id, key, self: `https://127.0.0.1:${port}/rest/api/3/issue/${issue.id}` });
  }),
  jiraRoute('POST', '/rest/api/3/issue/([^/]+)/attachments', (req, { state, params, port }) => {
    const issue = state.issues.find((i) => i.key === decodeURIComponent(params[1]));
    if (!issue) return json(404, { errorMessages: ['Issue does not exist or you do not have permission to see it.'] });
    if (req.headers['x-atlassian-token'] !== 'no-check') return json(403, { errorMessages: ['XSRF check failed'] });
    const files = (req.parts ?? []).filter((p) => p.name === 'file');
    if (files.length === 0) return json(400, { errorMessages: ['No file part'] });
    if (files.some((f) => f.data.length > state.attachmentMeta.uploadLimit)) return json(413, { errorMessages: ['The file is too large.'] });
    const added = files.map((f) => ({
      id: String(40000 + issue.attachments.length),
      filename: f.filename,
      mimeType: f.contentType,
      size: f.data.length,
      sha256: createHash('sha256').update(f.data).digest('hex'),
      self: `https://127.0.0.1:${port}/rest/api/3/attachment/${40000 + issue.attachments.length}`,
    }));
    issue.attachments.push(...added);
    return json(200, added.map(({ sha256, ...a }) => a));
  }),
  jiraRoute('POST', '/rest/api/3/issue/([^/]+)/comment', (req, { state, params }) => {
    const issue = state.issues.find((i) => i.key === decodeURIComponent(params[1]));
    if (!issue) return json(404, { errorMessages: ['Issue does not exist or you do not have permission to see it.'] });
    issue.comments.push({ body: req.json.body, text: adfText(req.json.body) });
    return json(201, { id: String(50000 + issue.comments.length), body: req.json.body });
  }),
  {
    method: 'GET',
    path: /^\/_edge\/tenant_info$/,
    handle: (req, { state }) => (state.tenantInfo ? json(200, { cloudId: state.cloudId }) : json(404, { message: 'not found' })),
  },
  {
    method: 'GET',
    path: /^\/authorize$/,
    handle: (req, { state }) => {
      const p = req.params;
      if (p.get('client_id') !== state.oauth.clientId) return { status: 400, headers: { 'Content-Type': 'text/html' }, body: '<p>Unknown app</p>' };
      const target = new URL(p.get('redirect_uri'));
      if (state.oauth.deny) {
        target.searchParams.set('error', 'access_denied');
        target.searchParams.set('error_description', 'User did not authorize the request');
      } else {
        const code = `code-${++state.issued}`;
        state.codes[code] = { redirectUri: p.get('redirect_uri'), scope: p.get('scope') };
        target.searchParams.set('code', code);
      }
      target.searchParams.set('state', p.get('state'));
      return { status: 302, headers: { Location: target.toString() }, body: '' };
    },
  },
  { method: 'POST', path: /^\/oauth\/token$/, handle: (req, { state }) => tokenAnswer(state, req.json, true) },
  { method: 'POST', path: /^\/relay\/token$/, handle: (req, { state }) => tokenAnswer(state, { ...req.json, grant_type: 'authorization_code' }, false) },
  { method: 'POST', path: /^\/relay\/refresh$/, handle: (req, { state }) => tokenAnswer(state, { ...req.json, grant_type: 'refresh_token' }, false) },
  {
    method: 'GET',
    path: /^\/oauth\/token\/accessible-resources$/,
    handle: (req, { state, port }) => {
      const token = state.accessTokens[(req.headers.authorization ?? '').replace(/^Bearer /, '')];
      if (!token) return json(401, { code: 401, message: 'Unauthorized' });
      return json(200, state.sites ?? [{
        id: state.cloudId, name: 'acme', url: `https://127.0.0.1:${port}`,
        scopes: ['read:jira-work', 'write:jira-work', 'read:jira-user'], avatarUrl: 'https://example.invalid/a.png',
      }]);
    },
  },
];

function tokenAnswer(state, body, direct) {
  const oauth = state.oauth;
  if (direct && (body.client_id !== oauth.clientId || body.client_secret !== oauth.clientSecret)) {
    return json(401, { error: 'access_denied', error_description: 'Unauthorized' });
  }
  const issue = (cloudIds, scope) => {
    const access = `access-${++state.issued}`;
    const refresh = `refresh-${state.issued}`;
    state.accessTokens[access] = { cloudIds };
    state.refreshTokens[refresh] = { cloudIds, scope };
    const answer = { access_token: access, expires_in: oauth.expiresIn, scope, token_type: 'Bearer' };
    if (scope.includes('offline_access') && !oauth.noRefreshToken) answer.refresh_token = refresh;
    return json(200, answer);
  };
  const sites = (state.sites ?? [{ id: state.cloudId }]).map((s) => s.id);
  if (body.grant_type === 'authorization_code') {
    const code = state.codes[body.code];
    if (!code || code.redirectUri !== body.redirect_uri) return json(403, { error: 'invalid_grant', error_description: 'Invalid authorization code' });
    delete state.codes[body.code];
    return issue(sites, code.scope);
  }
  const refresh = state.refreshTokens[body.refresh_token];
  if (!refresh) return json(403, { error: 'unauthorized_client', error_description: 'refresh_token is invalid' });
  state.renewals += 1;
  if (oauth.refreshRotates) delete state.refreshTokens[body.refresh_token];
  return issue(refresh.cloudIds, refresh.scope);
}

function relayCheck(members) {
  return (req) => {
    const body = req.json;
    if (!body || typeof body !== 'object') return ['the relay takes a JSON object'];
    const keys = Object.keys(body).sort();
    return JSON.stringify(keys) === JSON.stringify(members) && keys.every((k) => typeof body[k] === 'string')
      ? [] : [`the relay takes exactly the text members ${members.join(', ')}`];
  };
}

startFake({
  name: 'jira',
  state: freshState,
  apis: [
    { match: (path) => GATEWAY.exec(path)?.[2] ?? null, openapi: 'peers/jira/jira-subset.openapi.json' },
    { match: (path) => (path.startsWith('/rest/') ? path : null), openapi: 'peers/jira/jira-subset.openapi.json' },
    { match: (path) => (['/authorize', '/oauth/token', '/oauth/token/accessible-resources'].includes(path) ? path : null), openapi: 'peers/jira/atlassian-oauth-3lo.openapi.json' },
    { match: (path) => (path === '/relay/token' ? path : null), check: relayCheck(['code', 'redirect_uri']) },
    { match: (path) => (path === '/relay/refresh' ? path : null), check: relayCheck(['refresh_token']) },
    { match: (path) => (path === '/_edge/tenant_info' ? path : null), check: (req) => (req.method === 'GET' && !req.headers.authorization ? [] : ['tenant information is a GET without credentials']) },
  ],
  routes,
});
