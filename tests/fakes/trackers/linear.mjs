#!/usr/bin/env node
// A fake Linear: its GraphQL API and its file storage in one process (see
// fake.mjs for the control routes and cues):
//   POST /graphql            the API; "authorization" holds a personal API key
//                            as it is, without a scheme word
//   PUT  /storage/{id}/{name} the signed upload address that fileUpload hands
//                            out; it checks the headers that fileUpload named
//   GET  /assets/{id}/{name}  the stored file
// GraphQL requests are checked against peers/linear/schema.graphql; the
// answers hold exactly the fields a document selects, as the schema shapes
// them. Errors take Linear's form: a message and extensions with type, code
// and userPresentableMessage.
import { createHash, randomBytes } from 'node:crypto';
import { Kind, parse } from 'graphql';
import { json, startFake } from './fake.mjs';

function freshState() {
  return {
    keys: { 'lin_api_good-key': 'user-1', 'lin_api_other-key': 'user-2' },
    users: {
      'user-1': { id: 'user-1', name: 'Tess Tester', email: 'tess@example.com' },
      'user-2': { id: 'user-2', name: 'Otto Other', email: null },
    },
    workspace: 'acme',
    teams: [
      { id: 'team-eng', key: 'ENG', name: 'Engineering' },
      { id: 'team-ops', key: 'OPS', name: 'Operations' },
    ],
    issues: [
      { id: 'issue-42', identifier: 'ENG-42', title: 'Login button broken', teamId: 'team-eng', state: 'Todo', updatedAt: 3, comments: [] },
      { id: 'issue-7', identifier: 'ENG-7', title: 'Crash on save', teamId: 'team-eng', state: 'In Progress', updatedAt: 5, comments: [] },
      { id: 'issue-3', identifier: 'OPS-3', title: 'Backups are slow', teamId: 'team-ops', state: 'Done', updatedAt: 4, comments: [] },
    ],
    nextNumber: { ENG: 43, OPS: 4 },
    // Extra headers that fileUpload names for the storage PUT; the storage
    // refuses a PUT without them.
    uploadHeaders: [{ key: 'x-fake-upload-token', value: 'signed' }],
    uploads: {},
    files: {},
    clock: 10,
  };
}

const web = (port, state) => `https://127.0.0.1:${port}/${state.workspace}`;
const issueUrl = (port, state, issue) => `${web(port, state)}/issue/${issue.identifier}/${issue.title.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`;

function linearError(message, type, code, userPresentableMessage) {
  return { message, extensions: { type, code, statusCode: 400, userPresentableMessage } };
}

class GraphQLFailure extends Error {
  constructor(error, status = 400) {
    super(error.message);
    this.error = error;
    this.status = status;
  }
}

const notFound = (what) => new GraphQLFailure(linearError(`Entity not found: ${what}`, 'invalid input', 'INVALID_INPUT', `Could not find referenced ${what}.`));

// The value of an argument node, variables filled in.
function argValue(node, variables) {
  switch (node.kind) {
    case Kind.VARIABLE: return variables[node.name.value];
    case Kind.INT: return Number(node.value);
    case Kind.FLOAT: return Number(node.value);
    case Kind.STRING: case Kind.ENUM: return node.value;
    case Kind.BOOLEAN: return node.value;
    case Kind.NULL: return null;
    case Kind.LIST: return node.values.map((v) => argValue(v, variables));
    case Kind.OBJECT: return Object.fromEntries(node.fields.map((f) => [f.name.value, argValue(f.value, variables)]));
    default: return undefined;
  }
}

function args(field, variables) {
  return Object.fromEntries((field.arguments ?? []).map((a) => [a.name.value, argValue(a.value, variables)]));
}

// Keeps of `value` exactly the fields the selection names; a field whose
// value is a function is resolved with the field's arguments.
function project(value, selection, variables) {
  if (value === null || value === undefined) return null;
  if (Array.isArray(value)) return value.map((v) => project(v, selection, variables));
  if (!selection) return value;
  const out = {};
  for (const field of selection.selections) {
    const name = field.name.value;
    const alias = field.alias?.value ?? name;
    const raw = typeof value[name] === 'function' ? value[name](args(field, variables)) : value[name];
    out[alias] = project(raw, field.selectionSet, variables);
  }
  return out;
}

function issueNode(port, state, issue) {
  return {
    id: issue.id,
    identifier: issue.identifier,
    title: issue.title,
    url: issueUrl(port, state, issue),
    state: { name: issue.state },
  };
}

function teamNode(port, state, team) {
  return {
    ...team,
    issues: ({ first }) => ({
      nodes: state.issues.filter((i) => i.teamId === team.id)
        .sort((a, b) => b.updatedAt - a.updatedAt).slice(0, first ?? 50)
        .map((i) => issueNode(port, state, i)),
    }),
  };
}

function findIssue(state, id) {
  return state.issues.find((i) => i.id === id || i.identifier === id);
}

// The root fields of Query and Mutation that the fake serves.
function rootFields(port, state, user) {
  return {
    viewer: () => user,
    teams: ({ first }) => ({ nodes: state.teams.slice(0, first ?? 50) }),
    issue: ({ id }) => {
      const issue = findIssue(state, id);
      if (!issue) throw notFound('Issue');
      return issueNode(port, state, issue);
    },
    team: ({ id }) => {
      const team = state.teams.find((t) => t.id === id || t.key === id);
      if (!team) throw notFound('Team');
      return teamNode(port, state, team);
    },
    searchIssues: ({ term, first, filter }) => {
      const teamId = filter?.team?.id?.eq;
      const needle = String(term).toLowerCase();
      return {
        nodes: state.issues
          .filter((i) => (!teamId || i.teamId === teamId)
            && (i.title.toLowerCase().includes(needle) || i.identifier.toLowerCase().includes(needle)))
          .sort((a, b) => b.updatedAt - a.updatedAt).slice(0, first ?? 50)
          .map((i) => issueNode(port, state, i)),
      };
    },
    issueCreate: ({ input }) => {
      const team = state.teams.find((t) => t.id === input.teamId);
      if (!team) throw notFound('Team');
      const number = state.nextNumber[team.key]++;
      const issue = {
        id: `issue-new-${team.key}-${number}`,
        identifier: `${team.key}-${number}`,
        title: input.title,
        description: input.description,
        teamId: team.id,
        state: 'Backlog',
        updatedAt: ++state.clock,
        comments: [],
      };
      state.issues.push(issue);
      return { success: true, issue: issueNode(port, state, issue) };
    },
    commentCreate: ({ input }) => {
      const issue = state.issues.find((i) => i.id === input.issueId);
      if (!issue) throw notFound('Issue');
      const id = `comment-${issue.comments.length + 1}-${issue.id}`;
      issue.comments.push({ id, body: input.body });
      issue.updatedAt = ++state.clock;
      return { success: true, comment: { id, url: `${issueUrl(port, state, issue)}#comment-${id}` } };
    },
    fileUpload: ({ contentType, filename, size }) => {
      const id = randomBytes(8).toString('hex');
      const name = encodeURIComponent(filename);
      state.uploads[id] = { contentType, filename, size, headers: state.uploadHeaders };
      return {
        success: true,
        uploadFile: {
          uploadUrl: `https://127.0.0.1:${port}/storage/${id}/${name}?signature=fake`,
          assetUrl: `https://127.0.0.1:${port}/assets/${id}/${name}`,
          headers: state.uploadHeaders,
          contentType,
          filename,
          size,
        },
      };
    },
  };
}

function graphql(req, { state, port }) {
  const userId = state.keys[req.headers.authorization ?? ''];
  if (!userId) {
    return json(400, { errors: [linearError('Authentication required, not authenticated', 'authentication error', 'AUTHENTICATION_ERROR', 'You need to authenticate to access this operation.')] });
  }
  const document = parse(req.json.query);
  const operation = document.definitions.find((d) => d.kind === Kind.OPERATION_DEFINITION);
  const variables = req.json.variables ?? {};
  const fields = rootFields(port, state, state.users[userId]);
  const data = {};
  try {
    for (const field of operation.selectionSet.selections) {
      const resolve = fields[field.name.value];
      if (!resolve) throw new GraphQLFailure(linearError(`the fake does not serve ${field.name.value}`, 'internal error', 'INTERNAL_ERROR', 'Not served.'));
      data[field.alias?.value ?? field.name.value] = project(resolve(args(field, variables)), field.selectionSet, variables);
    }
  } catch (e) {
    if (!(e instanceof GraphQLFailure)) throw e;
    return json(200, { errors: [e.error], data: null });
  }
  return json(200, { data });
}

// The storage PUT must carry what fileUpload named and nothing of the API key.
function storageCheck(req) {
  const problems = [];
  if (req.method !== 'PUT') problems.push('the storage takes a PUT');
  if (req.headers.authorization !== undefined) problems.push('the storage PUT carries an authorization header');
  if (String(req.headers['content-length']) !== String(req.size)) problems.push('the storage PUT states no Content-Length of its body');
  if (!/(^|,\s*)video\/mp4(\s*,|$)/.test(req.headers['content-type'] ?? '')) problems.push('the storage PUT is not video/mp4');
  if (!/public, max-age=31536000/.test(req.headers['cache-control'] ?? '')) problems.push('the storage PUT lacks its Cache-Control');
  return problems;
}

const routes = [
  { method: 'POST', path: /^\/graphql$/, handle: graphql },
  {
    method: 'PUT',
    path: /^\/storage\/([^/]+)\/([^/]+)$/,
    handle: (req, { state, params }) => {
      const upload = state.uploads[params[1]];
      if (!upload || req.params.get('signature') !== 'fake') {
        return { status: 403, headers: { 'Content-Type': 'application/xml' }, body: '<?xml version="1.0"?><Error><Code>AccessDenied</Code></Error>' };
      }
      const missing = upload.headers.filter((h) => !(req.headers[h.key.toLowerCase()] ?? '').split(/,\s*/).includes(h.value));
      if (missing.length > 0) {
        return { status: 403, headers: { 'Content-Type': 'application/xml' }, body: '<Error><Code>SignatureDoesNotMatch</Code></Error>' };
      }
      if (req.size !== upload.size) return { status: 400, headers: { 'Content-Type': 'application/xml' }, body: '<Error><Code>BadDigest</Code></Error>' };
      state.files[params[1]] = {
        filename: decodeURIComponent(params[2]),
        contentType: upload.contentType,
        size: req.size,
        sha256: createHash('sha256').update(req.raw).digest('hex'),
      };
      return { status: 200, headers: {}, body: '' };
    },
  },
  {
    method: 'GET',
    path: /^\/assets\/([^/]+)\/([^/]+)$/,
    handle: (req, { state, params }) => {
      const file = state.files[params[1]];
      return file ? json(200, file) : json(404, { error: 'not found' });
    },
  },
];

startFake({
  name: 'linear',
  state: freshState,
  apis: [
    { match: (path) => (path === '/graphql' ? path : null), graphql: 'peers/linear/schema.graphql' },
    { match: (path) => (path.startsWith('/storage/') ? path : null), check: storageCheck },
    { match: (path) => (path.startsWith('/assets/') ? path : null), check: () => [] },
  ],
  routes,
});
