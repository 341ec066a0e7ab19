// The SPSA driver's arithmetic against a simulated match: node --test tune/spsa.test.mjs
import assert from "node:assert/strict";
import test from "node:test";

import { gains, newState, perturb, rng, runIterations, tunableOptions } from "./spsa.mjs";

const SETTINGS = { iterations: 1500, pairs: 2, seed: 5, cEndFraction: 0.05, rEnd: 0.01 };
const OPTIONS = [
  { name: "RFP_MARGIN", start: 75, min: 20, max: 200 },
  { name: "LMR_DIVISOR", start: 225, min: 100, max: 400 },
];

// A match whose engines are the better the nearer their values lie to
// `best`: engine one's expected score follows the logistic curve of the
// difference in a quadratic "Elo", and each game is drawn at random.
function simulatedMatch(best, seed) {
  const elo = (values) => -values.reduce((sum, [name, v]) => sum + ((v - best[name]) / 5) ** 2, 0);
  return async (plus, minus, k) => {
    const random = rng(seed * 7919 + k);
    const expected = 1 / (1 + 10 ** ((elo(minus) - elo(plus)) / 400));
    const r = { wins: 0, draws: 0, losses: 0 };
    for (let g = 0; g < 2 * SETTINGS.pairs; g++) {
      const x = random();
      // A third of the games drawn; the rest won with the odds that give the expected score.
      if (x < 1 / 3) r.draws++;
      else if ((x - 1 / 3) * 1.5 < expected) r.wins++;
      else r.losses++;
    }
    return r;
  };
}

const distance = (state, best) => Math.hypot(...state.params.map((p) => (p.value - best[p.name]) / (p.max - p.min)));

test("the tunables are the spin options named in capitals", () => {
  const reply = [
    "id name Brik",
    "option name Hash type spin default 16 min 1 max 33554432",
    "option name UCI_Elo type spin default 1500 min 1000 max 2100",
    "option name RFP_MARGIN type spin default 75 min 20 max 200",
    "option name EvalFile type string default <built-in>",
    "option name LMR_DIVISOR type spin default 225 min 100 max 400",
    "uciok",
  ].join("\n");
  assert.deepEqual(tunableOptions(reply), OPTIONS);
});

test("the schedule ends at the final perturbation and rate", () => {
  const { a, c } = gains(SETTINGS.iterations - 1, SETTINGS.iterations, 9, 0.01);
  assert.ok(Math.abs(c - 9) < 1e-9);
  assert.ok(Math.abs(a - 0.01 * 81) < 1e-9);
  const first = gains(0, SETTINGS.iterations, 9, 0.01);
  assert.ok(first.c > c && first.a > a);
});

test("the values move towards the better engine's, and stay in range", async () => {
  for (const best of [{ RFP_MARGIN: 140, LMR_DIVISOR: 160 }, { RFP_MARGIN: 40, LMR_DIVISOR: 330 }]) {
    const state = newState(OPTIONS, SETTINGS);
    const before = distance(state, best);
    await runIterations(state, simulatedMatch(best, 1), () => {}, (k, r, s) => {
      for (const p of s.params) assert.ok(p.value >= p.min && p.value <= p.max);
    });
    assert.ok(distance(state, best) < before / 3, `from ${before.toFixed(3)} to ${distance(state, best).toFixed(3)}`);
  }
});

test("the engines get whole values in range, nudged both ways", () => {
  const state = newState([{ name: "X", start: 21, min: 20, max: 200 }], SETTINGS);
  for (let k = 0; k < 50; k++) {
    const [n] = perturb(state, k);
    assert.ok(Number.isInteger(n.plus) && Number.isInteger(n.minus));
    assert.ok(n.plus >= 20 && n.minus >= 20 && n.plus <= 200 && n.minus <= 200);
    assert.ok(n.plus !== n.minus);
  }
});

test("a run resumed from its saved state ends where an uninterrupted one does", async () => {
  const best = { RFP_MARGIN: 120, LMR_DIVISOR: 200 };
  const settings = { ...SETTINGS, iterations: 60 };
  const whole = await runIterations(newState(OPTIONS, settings), simulatedMatch(best, 2), () => {});

  let saved = null;
  const cut = newState(OPTIONS, settings);
  const match = simulatedMatch(best, 2);
  // Stop after 25 iterations, as an interruption would, keeping the last save.
  await runIterations(cut, async (plus, minus, k) => {
    if (k === 25) throw new Error("interrupted");
    return match(plus, minus, k);
  }, (s) => (saved = JSON.stringify(s))).catch(() => {});
  const resumed = await runIterations(JSON.parse(saved), match, () => {});
  assert.equal(resumed.done, 60);
  assert.deepEqual(resumed.params, whole.params);
});
