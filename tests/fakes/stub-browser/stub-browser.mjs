#!/usr/bin/env node
// Stands in for the user's web browser as the desktop's handler of http and
// https addresses (see stub-browser.desktop): it loads the address it is
// given, follows redirects the way a browser does, and appends what it was
// shown last (status and body) as one JSON line to $VANTREL_STUB_BROWSER_LOG.
// The fakes' certificate is trusted through NODE_EXTRA_CA_CERTS.
import http from 'node:http';
import https from 'node:https';
import { appendFileSync } from 'node:fs';

function load(address) {
  return new Promise((resolve, reject) => {
    const url = new URL(address);
    const get = url.protocol === 'https:' ? https.get : http.get;
    get(url, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, location: res.headers.location, body: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', reject);
    }).on('error', reject);
  });
}

const log = process.env.VANTREL_STUB_BROWSER_LOG;
let address = process.argv[2];
const seen = [address];
try {
  let page = await load(address);
  for (let hops = 0; page.status >= 300 && page.status < 400 && page.location && hops < 5; ++hops) {
    address = new URL(page.location, address).toString();
    seen.push(address);
    page = await load(address);
  }
  appendFileSync(log, `${JSON.stringify({ seen, status: page.status, body: page.body })}\n`);
} catch (e) {
  appendFileSync(log, `${JSON.stringify({ seen, error: String(e.message) })}\n`);
}
