// A fake peer for tests: an HTTPS server on 127.0.0.1 with the test
// certificate of tests/fakes/tls, which checks every request against the
// peer's published API description (validate.mjs), records it, and answers
// with the fake's own handlers unless a cue says otherwise.
//
//   const fake = startFake({
//     name: 'jira',
//     state: () => ({ ... }),                     // fresh state, also on reset
//     apis: [{ match: (path) => path.startsWith('/rest/') ? path : null,
//              openapi: 'peers/jira/jira-subset.openapi.json' }],
//     routes: [{ method: 'GET', path: /^\/rest\/api\/3\/myself$/, handle: (req, fake) => reply }],
//   });
//
// A description entry gives `openapi` (a file; `match` gives the path as the
// description names it, or null) or `graphql` (an SDL file, for POST bodies of
// {query, variables, operationName}), or `check` (a function giving a list of
// problems, for peers without a published description). A request that
// fails its check is answered 400 and kept as a violation; tests ask for the
// violations and expect none.
//
// Control, on the same port under /_fake/ (JSON in and out):
//   GET  /_fake/requests     every request so far: method, path, query, headers,
//                            raw_headers ([name, value] pairs in the order
//                            received, names as sent), json (parsed body),
//                            size, parts (multipart)
//   GET  /_fake/violations   the requests that did not fit their description
//   GET  /_fake/state        the fake's state;  POST /_fake/state merges into it
//   POST /_fake/cue          a cue or a list of cues (below)
//   GET  /_fake/held         the requests a `hold` cue keeps waiting, whose
//                            client still waits for the answer: hold, seq
//   POST /_fake/release      {hold}: lets the requests held under that name go
//                            on (every held request without a name)
//   POST /_fake/reset        forgets requests, violations, cues; fresh state;
//                            lets every held request go on
//
// A cue changes the next `times` (default 1) requests whose method and path
// (a regular expression over the path without its query) match, and whose
// query matches `query` (a regular expression over the query as sent) and
// whose body matches `body_match` (a regular expression over the body as
// text), each when the cue has one:
//   status, headers, body   the answer (a body that is not text is sent as JSON)
//   raw                     bytes written as they are instead of an answer
//   run                     the fake's own handler runs first (its effects stay)
//   delay_ms                wait before answering
//   hold                    a name: wait until the test releases it, then answer
//   trickle_ms              the body goes out one byte at a time at this pace
//   stall_body              the head goes out at once with the body's length,
//                           the body never; the connection stays open
//   stall                   never answer; the connection stays open
//   drop                    close the connection without answering
//
// The process reads its API descriptions (and builds the GraphQL schema)
// before it listens, prints one line, {"port": N}, once it does, and runs
// until it is stopped.
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadGraphQLSchema, loadOpenAPI, validateGraphQLRequest, validateOpenAPIRequest } from './validate.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const tls = join(here, '..', 'tls');

/** An answer from a handler. */
export function json(status, value, headers = {}) {
  return { status, headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(value) };
}

/** Splits a multipart/form-data body into {name, filename, contentType, data}. */
export function multipartParts(contentType, body) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '');
  if (!m) return null;
  const boundary = Buffer.from(`--${m[1] ?? m[2]}`);
  const parts = [];
  let at = body.indexOf(boundary);
  while (at >= 0) {
    const start = at + boundary.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const headEnd = body.indexOf('\r\n\r\n', start);
    const next = body.indexOf(boundary, headEnd);
    if (headEnd < 0 || next < 0) return null;
    const head = body.subarray(start + 2, headEnd).toString('utf8');
    const disposition = /content-disposition:\s*form-data([^\r\n]*)/i.exec(head)?.[1] ?? '';
    parts.push({
      name: /;\s*name="([^"]*)"/.exec(disposition)?.[1] ?? null,
      filename: /;\s*filename="([^"]*)"/.exec(disposition)?.[1] ?? null,
      contentType: /content-type:\s*([^\r\n]*)/i.exec(head)?.[1] ?? null,
      data: body.subarray(headEnd + 4, next - 2),
    });
    at = next;
  }
  return parts;
}

function matches(cue, req) {
  return (!cue.method || cue.method.toUpperCase() === req.method) && new RegExp(cue.path ?? '.').test(req.path)
    && (cue.query === undefined || new RegExp(cue.query).test(req.query))
    && (cue.body_match === undefined || new RegExp(cue.body_match).test(req.raw.toString('utf8')));
}

// [name, value] pairs of Node's flat list of raw headers.
function pairs(flat) {
  const out = [];
  for (let i = 0; i + 1 < flat.length; i += 2) out.push([flat[i], flat[i + 1]]);
  return out;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function checkRequest(apis, req) {
  for (const api of apis) {
    const described = api.match(req.path, req);
    if (described == null) continue;
    try {
      if (api.check) return api.check(req);
      if (api.graphql) {
        if (req.method !== 'POST' || !req.json || typeof req.json !== 'object') return ['a GraphQL request is a POST of a JSON object'];
        const schema = loadGraphQLSchema(join(here, api.graphql));
        return validateGraphQLRequest(schema, req.json).errors;
      }
      const result = validateOpenAPIRequest(join(here, api.openapi), {
        method: req.method,
        path: described + (req.query ? `?${req.query}` : ''),
        body: req.size === 0 ? undefined : req.parts || req.jsonError ? '(a body that is not JSON)' : req.json,
        contentType: (req.headers['content-type'] ?? 'application/json').split(';')[0].trim(),
      });
      return result.errors;
    } catch (e) {
      return [e.message];
    }
  }
  return [`no operation ${req.method} ${req.path} in this peer's description`];
}

/** Starts a fake peer; see the top of this file. */
export function startFake({ name, state: makeState, apis, routes, unchecked = [] }) {
  let state = makeState();
  let requests = [];
  let violations = [];
  let cues = [];
  let held = [];

  function release(name) {
    const going = held.filter((h) => name === undefined || h.hold === name);
    held = held.filter((h) => !going.includes(h));
    for (const h of going) h.resolve();
    return going.length;
  }

  async function answer(res, reply, { trickleMs = 0, stallBody = false } = {}) {
    const body = typeof reply.body === 'string' || Buffer.isBuffer(reply.body)
      ? Buffer.from(reply.body) : reply.body === undefined ? Buffer.alloc(0) : Buffer.from(JSON.stringify(reply.body));
    const headers = { 'Content-Length': String(body.length), ...(reply.headers ?? {}) };
    if (reply.body !== undefined && typeof reply.body !== 'string' && !Buffer.isBuffer(reply.body)) {
      headers['Content-Type'] ??= 'application/json';
    }
    res.writeHead(reply.status ?? 200, headers);
    if (stallBody) {
      res.flushHeaders();
    } else if (trickleMs > 0) {
      for (let i = 0; i < body.length && !res.destroyed; ++i) {
        res.write(body.subarray(i, i + 1));
        await sleep(trickleMs);
      }
      res.end();
    } else {
      res.end(body);
    }
  }

  function control(req, res) {
    const send = (value) => answer(res, json(200, value));
    const route = `${req.method} ${req.path}`;
    if (route === 'GET /_fake/requests') return send(requests);
    if (route === 'GET /_fake/violations') return send(violations);
    if (route === 'GET /_fake/state') return send(state);
    if (route === 'POST /_fake/state') {
      Object.assign(state, req.json ?? {});
      return send(state);
    }
    if (route === 'POST /_fake/cue') {
      for (const cue of [req.json].flat()) cues.push({ times: 1, ...cue });
      return send({ cues: cues.length });
    }
    if (route === 'GET /_fake/held') return send(held.map(({ hold, seq }) => ({ hold, seq })));
    if (route === 'POST /_fake/release') {
      const name = req.json?.hold;
      return send({ released: release(name === undefined ? undefined : String(name)) });
    }
    if (route === 'POST /_fake/reset') {
      release(undefined);
      state = makeState();
      requests = [];
      violations = [];
      cues = [];
      return send({});
    }
    return answer(res, json(404, { error: `no control ${route}` }));
  }

  async function serve(httpReq, res, raw) {
    const url = new URL(httpReq.url, 'https://127.0.0.1');
    const req = {
      method: httpReq.method,
      path: url.pathname,
      query: url.search.slice(1),
      params: url.searchParams,
      headers: httpReq.headers,
      raw,
      size: raw.length,
    };
    const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type === 'multipart/form-data') {
      req.parts = multipartParts(req.headers['content-type'], raw);
    } else if (raw.length > 0) {
      try {
        req.json = JSON.parse(raw.toString('utf8'));
      } catch {
        req.jsonError = true;
      }
    }
    if (req.path.startsWith('/_fake/')) return control(req, res);

    const record = {
      seq: requests.length,
      method: req.method,
      path: req.path,
      query: req.query,
      headers: req.headers,
      raw_headers: pairs(httpReq.rawHeaders),
      size: req.size,
      json: req.json,
      parts: req.parts?.map((p) => ({ name: p.name, filename: p.filename, contentType: p.contentType, size: p.data.length })),
    };
    requests.push(record);
    const problems = unchecked.some((re) => re.test(req.path)) ? [] : checkRequest(apis, req);
    if (problems.length > 0) {
      violations.push({ ...record, problems });
      return answer(res, json(400, { errorMessages: [`${name} fake: the request does not fit the API description`], problems }));
    }

    const cueAt = cues.findIndex((c) => c.times > 0 && matches(c, req));
    const cue = cueAt >= 0 ? cues[cueAt] : null;
    if (cue) {
      cue.times -= 1;
      if (cue.times === 0) cues.splice(cueAt, 1);
    }
    const route = routes.find((r) => r.method === req.method && r.path.test(req.path));
    const handle = () => (route ? route.handle(req, { state, port: server.address().port, params: route.path.exec(req.path) })
      : json(404, { errorMessages: ['Not found'] }));
    if (!cue) return answer(res, await handle());
    if (cue.run) await handle();
    if (cue.delay_ms) await sleep(cue.delay_ms);
    if (cue.hold !== undefined) {
      await new Promise((resolve) => {
        const entry = { hold: String(cue.hold), seq: record.seq, resolve };
        held.push(entry);
        // A client that gave up waits no longer: it leaves the list.
        res.on('close', () => {
          held = held.filter((h) => h !== entry);
          resolve();
        });
      });
      if (res.destroyed) return undefined;
    }
    if (cue.stall) return undefined;
    if (cue.drop) return res.socket.destroy();
    if (cue.raw !== undefined) {
      // The connection ends with these bytes; a request already on its way
      // finds it closed.
      const socket = res.socket;
      socket.fakeEnded = true;
      socket.end(cue.raw, () => socket.destroy());
      return undefined;
    }
    const reply = cue.status !== undefined ? { status: cue.status, headers: cue.headers, body: cue.body } : await handle();
    return answer(res, reply, { trickleMs: cue.trickle_ms ?? 0, stallBody: cue.stall_body === true });
  }

  // Building a large schema takes the one thread for a while (seconds on a
  // crowded machine): done on the first request, it kept every TLS handshake
  // and control request waiting behind it. It is done before the port is
  // known instead, and the first check of a document with it too.
  for (const api of apis) {
    if (api.graphql) validateGraphQLRequest(loadGraphQLSchema(join(here, api.graphql)), { query: '{ __typename }' });
    if (api.openapi) loadOpenAPI(join(here, api.openapi));
  }

  const server = https.createServer({
    cert: readFileSync(join(tls, 'server.pem')),
    key: readFileSync(join(tls, 'server.key')),
    keepAlive: true,
    requestTimeout: 0,
  }, (httpReq, res) => {
    // A request on a connection that a raw cue ended finds it closed.
    if (httpReq.socket.fakeEnded) {
      httpReq.socket.destroy();
      return;
    }
    const chunks = [];
    httpReq.on('data', (c) => chunks.push(c));
    httpReq.on('end', () => {
      serve(httpReq, res, Buffer.concat(chunks)).catch((e) => {
        process.stderr.write(`${name} fake: ${e.stack}\n`);
        if (!res.headersSent) answer(res, json(500, { errorMessages: [String(e.message)] }));
      });
    });
  });
  // Node closes a connection idle for 5 s; on a busy machine that is a common
  // gap between two requests, and a client sending on the pooled connection
  // as it closes sees it break off. Only the tests' own cues end connections.
  server.keepAliveTimeout = 10 * 60 * 1000;
  server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
  });
  process.on('SIGTERM', () => process.exit(0));
  return server;
}
