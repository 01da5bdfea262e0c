// Runs named conversation scenarios one after another: "ok" or "FAIL" per scenario (with the
// detail a scenario returns), then the line "N passed, N failed" and the matching exit status.
'use strict';

async function runScenarios(scenarios, { only = null, cleanup = () => {} } = {}) {
  let passed = 0;
  let failed = 0;
  for (const { name, fn } of scenarios) {
    if (only && !name.includes(only)) continue;
    const started = Date.now();
    try {
      const detail = await fn();
      passed++;
      console.log(`ok   ${name} (${Date.now() - started} ms)${detail ? `: ${detail}` : ''}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}: ${e.stack || e.message}`);
    }
  }
  cleanup();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

module.exports = { runScenarios };
