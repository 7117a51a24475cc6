// An Ember+ consumer from npm (node-emberplus) against our provider. It browses the whole tree,
// reads, subscribes, sets "Input Level", invokes "Record", and waits for the values the test
// says will come. Every step prints one line "STEP <name> <json>"; exit 0 when all passed.
// Usage: node ember_consumer.js <modules folder> <port> <input level to set> <status to await>
//        [invoke: "yes" (default) or "no"]
'use strict';
const path = require('path');
const [modules, portText, levelText, statusText, invokeText] = process.argv.slice(2);
const { EmberClient } = require(path.join(modules, 'node-emberplus'));

const port = Number(portText);
const level = Number(levelText);
const awaitedStatus = Number(statusText);
const step = (name, data) => console.log(`STEP ${name} ${JSON.stringify(data === undefined ? null : data)}`);

function count(node, acc) {
  for (const child of node.getChildren() || []) {
    if (child.isNode()) acc.nodes++;
    else if (child.isParameter()) acc.parameters++;
    else if (child.isFunction()) acc.functions++;
    count(child, acc);
  }
  return acc;
}

function waitFor(what, test, ms) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    const check = () => {
      if (test()) {
        clearTimeout(t);
        resolve();
        return true;
      }
      return false;
    };
    if (!check()) waiters.push(check);
  });
}
let waiters = [];

(async () => {
  const client = new EmberClient({ host: '127.0.0.1', port, timeoutValue: 5000 });
  client.on('error', e => step('client-error', String(e)));
  await client.connectAsync();
  step('connected');

  // The client takes any message that comes while it waits as the answer, and values the
  // provider pushes on its own (a consumer that connects gets all of them again) are such
  // messages: browse again until the tree is whole.
  let totals;
  for (let attempt = 1; ; attempt++) {
    try {
      if (client.root.getChildren() == null || client.root.getChildren().length === 0)
        await client.getDirectoryAsync();
      await client.expandAsync(client.root);
    } catch (e) {
      if (attempt >= 10) throw e;
    }
    totals = count(client.root, { nodes: 0, parameters: 0, functions: 0 });
    if ((totals.nodes === 9 && totals.parameters === 45 && totals.functions === 10) || attempt >= 10) break;
  }
  step('browsed', totals);

  const product = await client.getElementByPathAsync('root/identity/product');
  const company = await client.getElementByPathAsync('root/identity/company');
  const group = await client.getElementByPathAsync('root/identity/group');
  step('read', {
    product: product.contents.value,
    company: company.contents.value,
    group: group.contents.value,
    groupMax: group.contents.maximum,
  });

  const input = await client.getElementByPathAsync('root/Audio IO/Input Level');
  const status = await client.getElementByPathAsync('root/Connection Info/Status');
  // Subscribe as the protocol has it; every change then comes as a value change.
  client.socket.sendBERNode(input.subscribe(() => {}));
  client.socket.sendBERNode(status.subscribe(() => {}));
  const changes = [];
  client.on('value-change', node => {
    changes.push({ path: node.getPath(), value: node.contents.value });
    waiters = waiters.filter(w => !w());
  });
  step('subscribed', { status: status.contents.enumeration.split('\n').length });

  await client.setValueAsync(input, level);
  step('set', { level: input.contents.value });

  // The instance's answer (or a stand-in's) comes back as changes.
  await waitFor('the status', () => status.contents.value === awaitedStatus, 20000);
  step('status', { value: status.contents.value });
  await waitFor('the input level from the instance',
    () => changes.filter(c => c.path === input.getPath() && c.value === level).length >= 1, 20000);
  step('level', { changes: changes.filter(c => c.path === input.getPath()).length });

  if (invokeText !== 'no') {
    const record = await client.getElementByPathAsync('root/Commands/Record');
    const result = await client.invokeFunctionAsync(record, [{ type: 4, value: true }]);
    step('invoked', { success: result.success });
  }

  await client.disconnectAsync();
  step('done');
  process.exit(0);
})().catch(e => {
  step('failed', String(e && e.stack ? e.stack : e));
  process.exit(1);
});
