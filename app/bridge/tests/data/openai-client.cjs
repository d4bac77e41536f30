// Drives the loopback bridge with the official `openai` client library, as
// an outside program would: a plain completion, a streamed completion, a
// tool-call request (plain and streamed), the model list and one error.
//
//   node openai-client.cjs BASE_URL MODEL fake|real
//
// "fake": the engine answers scripted texts, which are checked exactly.
// "real": a generated model answers noise; only the reply shapes are checked.
// Prints one line per check; exits 1 on the first failure.
'use strict';
const OpenAI = require('openai');

const [baseURL, model, mode] = process.argv.slice(2);
const exact = mode === 'fake';
const client = new OpenAI({ baseURL, apiKey: 'not-needed', maxRetries: 0, timeout: 300000 });

function check(condition, what, detail) {
  if (!condition) {
    console.error(`FAIL ${what}: ${JSON.stringify(detail)}`);
    process.exit(1);
  }
}

const weatherTool = {
  type: 'function',
  function: {
    name: 'get_weather',
    description: 'Current weather for a city',
    parameters: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] },
  },
};

// A generated model with random weights may write until the token limit, which
// the bridge reports as "length"; the scripted engine always ends with a stop.
const endedNormally = (finish) => finish === 'stop' || (!exact && finish === 'length');

async function plain() {
  const r = await client.chat.completions.create({
    model, max_tokens: 64, temperature: 0.2,
    messages: [{ role: 'system', content: 'Be brief.' }, { role: 'user', content: 'Say hello.' }],
  });
  check(r.object === 'chat.completion' && r.id.startsWith('chatcmpl_'), 'plain: object and id', r);
  const choice = r.choices[0];
  check(choice.message.role === 'assistant' && typeof choice.message.content === 'string', 'plain: message', choice);
  check(endedNormally(choice.finish_reason), 'plain: finish reason', choice);
  check(r.usage.completion_tokens === r.usage.total_tokens && r.usage.prompt_tokens === 0, 'plain: usage', r.usage);
  if (exact) check(choice.message.content === 'Hello from Corvane.', 'plain: content', choice.message);
  console.log(`ok plain completion (${JSON.stringify(choice.message.content).slice(0, 60)})`);
}

async function streamed() {
  const stream = await client.chat.completions.create({
    model, max_tokens: 64, stream: true, messages: [{ role: 'user', content: 'Count to three.' }],
  });
  let content = '';
  let finish = null;
  let chunks = 0;
  for await (const chunk of stream) {
    ++chunks;
    check(chunk.object === 'chat.completion.chunk', 'stream: chunk object', chunk);
    const choice = chunk.choices[0];
    if (choice.delta.content) content += choice.delta.content;
    if (choice.finish_reason) finish = choice.finish_reason;
  }
  check(chunks === 2 && endedNormally(finish), 'stream: two chunks ending in stop', { chunks, finish });
  if (exact) check(content === 'One, two, three.', 'stream: content', content);
  console.log(`ok streamed completion (${chunks} chunks)`);
}

function checkToolCalls(calls, finish, what) {
  if (exact) {
    check(finish === 'tool_calls' && calls.length === 1, `${what}: one call`, { calls, finish });
    check(calls[0].type === 'function' && calls[0].function.name === 'get_weather', `${what}: call`, calls[0]);
    check(JSON.parse(calls[0].function.arguments).city === 'Paris', `${what}: arguments`, calls[0]);
  } else {
    check(endedNormally(finish) || finish === 'tool_calls', `${what}: finish reason`, finish);
    for (const c of calls) check(typeof c.function.name === 'string' && typeof c.function.arguments === 'string', `${what}: call`, c);
  }
}

async function toolCall() {
  const r = await client.chat.completions.create({
    model, max_tokens: 64, tools: [weatherTool],
    messages: [{ role: 'user', content: 'What is the weather in Paris?' }],
  });
  const choice = r.choices[0];
  checkToolCalls(choice.message.tool_calls || [], choice.finish_reason, 'tool call');
  if (exact) check(choice.message.content === null, 'tool call: content null', choice.message);
  console.log(`ok tool-call request (${choice.finish_reason})`);

  // The follow-up turn carries the call and its result back.
  if (exact) {
    const follow = await client.chat.completions.create({
      model, max_tokens: 64, tools: [weatherTool],
      messages: [
        { role: 'user', content: 'What is the weather in Paris?' },
        choice.message,
        { role: 'tool', tool_call_id: choice.message.tool_calls[0].id, content: 'sunny, 21 C' },
      ],
    });
    check(follow.choices[0].finish_reason === 'stop', 'tool result turn', follow.choices[0]);
    console.log('ok tool result turn');
  }
}

async function streamedToolCall() {
  const stream = await client.chat.completions.create({
    model, max_tokens: 64, stream: true, tools: [weatherTool],
    messages: [{ role: 'user', content: 'Weather in Paris, please.' }],
  });
  const calls = [];
  let finish = null;
  for await (const chunk of stream) {
    const choice = chunk.choices[0];
    for (const d of choice.delta.tool_calls || []) {
      calls[d.index] = calls[d.index] || { id: d.id, type: d.type, function: { name: '', arguments: '' } };
      if (d.function?.name) calls[d.index].function.name += d.function.name;
      if (d.function?.arguments) calls[d.index].function.arguments += d.function.arguments;
    }
    if (choice.finish_reason) finish = choice.finish_reason;
  }
  checkToolCalls(calls, finish, 'streamed tool call');
  console.log(`ok streamed tool-call request (${finish})`);
}

async function models() {
  const ids = [];
  for await (const m of client.models.list()) ids.push(m.id);
  check(ids[0] === 'corvane-coder' && ids.includes('corvane-auto'), 'model list', ids);
  // The model the completions run is the one the list names.
  check(ids.includes(`${model}.gguf`), 'model list names the served model', ids);
  console.log(`ok model list (${ids.length} entries)`);
}

async function badRequest() {
  try {
    await client.chat.completions.create({ model, messages: 'not a list' });
    check(false, 'bad request: no error', null);
  } catch (e) {
    check(e instanceof OpenAI.BadRequestError && e.status === 400 && e.type === 'invalid_request_error',
          'bad request: status 400', { status: e.status, type: e.type, message: e.message });
  }
  console.log('ok wrongly typed request answered 400');
}

// 64 completions at once from a client with the library's default retries:
// every one gets its answer.
async function burst() {
  const defaults = new OpenAI({ baseURL, apiKey: 'not-needed', timeout: 300000 });
  const asks = Array.from({ length: 64 }, (_, i) => defaults.chat.completions.create({
    model, max_tokens: 8, messages: [{ role: 'user', content: `Burst ${i}.` }],
  }).then((r) => r.choices[0].finish_reason, (e) => `failed: ${e.status || ''} ${e.message}`));
  const ends = await Promise.all(asks);
  const failed = ends.filter((f) => !endedNormally(f));
  check(failed.length === 0, 'burst: all 64 answered', failed.slice(0, 5));
  console.log('ok burst of 64 concurrent completions');
}

(async () => {
  await plain();
  await streamed();
  await toolCall();
  await streamedToolCall();
  await models();
  await badRequest();
  if (exact) await burst(); // the scripted engine answers at once; a generated model would take minutes
  console.log('all checks passed');
})().catch((e) => {
  console.error(`FAIL ${e.stack || e}`);
  process.exit(1);
});
