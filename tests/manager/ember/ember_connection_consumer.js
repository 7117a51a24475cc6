// The npm Ember+ consumer emberplus-connection against our provider, used as its documentation
// shows: connect, then expand the whole tree at once (no second try), then read a value. Every
// step prints one line "STEP <name> <json>"; exit 0 when all passed.
// Usage: node ember_connection_consumer.js <modules folder> <port>
'use strict';
const path = require('path');
const [modules, portText] = process.argv.slice(2);
const { EmberClient } = require(path.join(modules, 'emberplus-connection'));

const step = (name, data) => console.log(`STEP ${name} ${JSON.stringify(data === undefined ? null : data)}`);

function count(children, acc) {
  for (const child of Object.values(children || {})) {
    const type = child.contents && child.contents.type;
    if (type === 'NODE') acc.nodes++;
    else if (type === 'PARAMETER') acc.parameters++;
    else if (type === 'FUNCTION') acc.functions++;
    else acc.other++;
    count(child.children, acc);
  }
  return acc;
}

(async () => {
  const client = new EmberClient('127.0.0.1', Number(portText), 5000);
  client.on('error', e => step('client-error', String(e)));
  await client.connect();
  step('connected');

  await client.expand(client.tree);
  step('expanded', count(client.tree, { nodes: 0, parameters: 0, functions: 0, other: 0 }));

  const product = await client.getElementByPath('root.identity.product');
  step('read', { product: product && product.contents.value });

  await client.disconnect();
  client.discard();
  step('done');
  process.exit(0);
})().catch(e => {
  step('failed', String(e && e.stack ? e.stack : e));
  process.exit(1);
});
