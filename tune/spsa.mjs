// SPSA tuning of the search's constants by games, in the manner of
// OpenBench: every iteration plays a few game pairs between the engine with
// all the chosen constants nudged one way (each up or down at random) and
// the engine with them nudged the other way, and moves every constant along
// its nudge by the score. The games are played by the match tool; the
// engine is a build for tuning (cmake -DBRIK_TUNE=ON), which offers the
// constants as spin options.
//
//   node tune/spsa.mjs --engine PATH --match-tool DIR --state FILE
//        [--params NAME,NAME,...|all] [--iterations N] [--pairs N] [--tc S+I]
//        [--concurrency N] [--seed S] [--c-end-fraction F] [--r-end R]
//
// The state file holds the settings, the values and the iterations done; it
// is rewritten after every iteration, so that the same command goes on where
// an interrupted run stopped. Each line of output is one iteration: its
// number, engine one's wins, draws and losses, and the values so far.
// The values a run ends with are a candidate only: an SPRT of the engine
// with them against the engine without them decides.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

// OpenBench's schedule: perturbations shrink as k^-GAMMA, steps as
// (A + k)^-ALPHA, with A a tenth of the run.
const ALPHA = 0.602;
const GAMMA = 0.101;
const A_FRACTION = 0.1;
// A constant's final perturbation, as a fraction of its range, and the
// final learning rate (a_end = r_end * c_end^2): defaults for runs of a few
// thousand games, larger than OpenBench's for runs of a hundred thousand.
const DEFAULT_C_END_FRACTION = 0.05;
const DEFAULT_R_END = 0.01;
const DEFAULT_ITERATIONS = 1000;
const DEFAULT_PAIRS = 2;
const DEFAULT_TC = "2+0.02";
const STATE_VERSION = 1;

// The spin options of a "uci" reply whose names are in capitals and
// underscores: the tunables of a build for tuning.
export function tunableOptions(uciReply) {
  const options = [];
  for (const line of uciReply.split("\n")) {
    const m = /^option name ([A-Z][A-Z0-9_]*) type spin default (-?\d+) min (-?\d+) max (-?\d+)\s*$/.exec(line);
    if (m) options.push({ name: m[1], start: +m[2], min: +m[3], max: +m[4] });
  }
  return options;
}

// A small seeded generator (mulberry32): iteration k's nudges depend only
// on the seed and k, so a resumed run nudges as an uninterrupted one.
export function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

// The gains of iteration k (from 0) of n for a constant whose final
// perturbation is cEnd: its perturbation c and its step a.
export function gains(k, n, cEnd, rEnd) {
  const bigA = A_FRACTION * n;
  const c = (cEnd * n ** GAMMA) / (k + 1) ** GAMMA;
  const aEnd = rEnd * cEnd * cEnd;
  const a = (aEnd * (bigA + n) ** ALPHA) / (bigA + k + 1) ** ALPHA;
  return { a, c };
}

// Iteration k's nudges and the two engines' values (integers, within range).
export function perturb(state, k) {
  const { seed, iterations, rEnd } = state.settings;
  const random = rng(seed * 1000003 + k);
  return state.params.map((p) => {
    const { a, c } = gains(k, iterations, p.cEnd, rEnd);
    const delta = random() < 0.5 ? -1 : 1;
    const plus = clamp(Math.round(p.value + c * delta), p.min, p.max);
    const minus = clamp(Math.round(p.value - c * delta), p.min, p.max);
    return { name: p.name, delta, a, c, plus, minus };
  });
}

// Moves every constant by engine one's score (wins minus losses) along its nudge.
export function update(state, nudges, score) {
  state.params.forEach((p, i) => {
    const n = nudges[i];
    p.value = clamp(p.value + (n.a * score) / (n.c * n.delta), p.min, p.max);
  });
}

// settings: iterations, seed, cEndFraction and rEnd (others are kept as they are).
export function newState(options, settings) {
  return {
    version: STATE_VERSION,
    settings,
    done: 0,
    params: options.map((o) => ({
      name: o.name,
      start: o.start,
      value: o.start,
      min: o.min,
      max: o.max,
      cEnd: Math.max(1, settings.cEndFraction * (o.max - o.min)),
    })),
  };
}

// Plays the iterations left; playPairs(plusValues, minusValues, k) resolves
// to engine one's { wins, draws, losses }. save(state) after each.
export async function runIterations(state, playPairs, save, report = () => {}) {
  while (state.done < state.settings.iterations) {
    const k = state.done;
    const nudges = perturb(state, k);
    const r = await playPairs(
      nudges.map((n) => [n.name, n.plus]),
      nudges.map((n) => [n.name, n.minus]),
      k,
    );
    update(state, nudges, r.wins - r.losses);
    state.done = k + 1;
    save(state);
    report(k, r, state);
  }
  return state;
}

// ---- The command -------------------------------------------------------------------

function usage(message) {
  if (message) console.error(`spsa: ${message}`);
  console.error(
    "usage: node tune/spsa.mjs --engine PATH --match-tool DIR --state FILE [--params NAME,...|all]\n" +
      "       [--iterations N] [--pairs N] [--tc S+I] [--concurrency N] [--seed S]\n" +
      "       [--c-end-fraction F] [--r-end R]",
  );
  process.exit(2);
}

function parseArgs(argv) {
  const args = { params: "all", iterations: DEFAULT_ITERATIONS, pairs: DEFAULT_PAIRS, tc: DEFAULT_TC,
    concurrency: 2, seed: 1, cEndFraction: DEFAULT_C_END_FRACTION, rEnd: DEFAULT_R_END };
  const names = { "--engine": "engine", "--match-tool": "matchTool", "--state": "state", "--params": "params",
    "--iterations": "iterations", "--pairs": "pairs", "--tc": "tc", "--concurrency": "concurrency",
    "--seed": "seed", "--c-end-fraction": "cEndFraction", "--r-end": "rEnd" };
  for (let i = 2; i < argv.length; i += 2) {
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length) usage(`bad argument: ${argv[i]}`);
    args[key] = argv[i + 1];
  }
  for (const key of ["engine", "matchTool", "state"]) if (!args[key]) usage(`--${key.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase())} is needed`);
  for (const key of ["iterations", "pairs", "concurrency", "seed"]) {
    if (!/^\d+$/.test(String(args[key])) || +args[key] < (key === "seed" ? 0 : 1)) usage(`--${key} must be a whole number`);
    args[key] = +args[key];
  }
  for (const key of ["cEndFraction", "rEnd"]) {
    if (!(+args[key] > 0)) usage(`${key === "rEnd" ? "--r-end" : "--c-end-fraction"} must be a positive number`);
    args[key] = +args[key];
  }
  if (!/^\d+(\.\d+)?(\+\d+(\.\d+)?)?$/.test(args.tc)) usage(`--tc must be S+I, not ${args.tc}`);
  args.engine = path.resolve(args.engine);
  return args;
}

// The engine's "uci" reply.
function askEngine(engine) {
  return new Promise((resolve, reject) => {
    const child = spawn(engine, [], { stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("error", reject);
    child.on("close", () => resolve(out));
    child.stdin.end("uci\nquit\n");
  });
}

// One iteration's games with the match tool: its JSON line on standard output.
function matchPairs(args, plus, minus, k) {
  const tool = path.join(args.matchTool, "match.mjs");
  const options = (side, values) => values.flatMap(([name, v]) => [`--option${side}`, `${name}=${v}`]);
  const argv = [tool, "--engine1", args.engine, "--engine2", args.engine, "--name1", "plus", "--name2", "minus",
    ...options(1, plus), ...options(2, minus), "--games", String(2 * args.pairs), "--tc", args.tc,
    "--concurrency", String(args.concurrency), "--openings", "openings-6to8ply.epd",
    "--seed", String(args.seed * 100000 + k), "--adjudicate-draw", "--adjudicate-win"];
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, argv, { stdio: ["ignore", "pipe", "pipe"] });
    let out = "", err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("error", reject);
    child.on("close", (code) => {
      const line = out.trim().split("\n").pop() || "";
      let r;
      try { r = JSON.parse(line); } catch { r = null; }
      if (code !== 0 || !r || typeof r.wins !== "number")
        return reject(new Error(`the match tool failed (exit ${code}):\n${err.split("\n").slice(-10).join("\n")}`));
      const forfeits = [r.forfeits?.engine1, r.forfeits?.engine2].flatMap((f) => Object.values(f || {}));
      if (forfeits.some((n) => n > 0)) return reject(new Error(`an engine forfeited in iteration ${k}: ${JSON.stringify(r.forfeits)}`));
      resolve({ wins: r.wins, draws: r.draws, losses: r.losses });
    });
  });
}

function saveState(file, state) {
  fs.writeFileSync(file + ".tmp", JSON.stringify(state, null, 1) + "\n");
  fs.renameSync(file + ".tmp", file);
}

const valuesText = (state) => state.params.map((p) => `${p.name}=${p.value.toFixed(1)}`).join(" ");

async function main() {
  const args = parseArgs(process.argv);
  if (!fs.existsSync(path.join(args.matchTool, "match.mjs"))) usage(`no match.mjs in ${args.matchTool}`);
  const options = tunableOptions(await askEngine(args.engine));
  if (!options.length) usage(`${args.engine} offers no tunable (build it with cmake -DBRIK_TUNE=ON)`);
  let chosen = options;
  if (args.params !== "all") {
    const wanted = args.params.split(",");
    const unknown = wanted.filter((w) => !options.some((o) => o.name === w));
    if (unknown.length) usage(`the engine has no tunable ${unknown.join(", ")}`);
    chosen = options.filter((o) => wanted.includes(o.name));
  }
  // The engine's path is not a setting: a run may go on with another build of it.
  const settings = { iterations: args.iterations, pairs: args.pairs, tc: args.tc, seed: args.seed,
    cEndFraction: args.cEndFraction, rEnd: args.rEnd, params: chosen.map((o) => `${o.name} ${o.start} ${o.min} ${o.max}`) };
  let state;
  if (fs.existsSync(args.state)) {
    state = JSON.parse(fs.readFileSync(args.state, "utf8"));
    if (state.version !== STATE_VERSION || JSON.stringify(state.settings) !== JSON.stringify(settings))
      usage(`${args.state} was begun with other settings or constants: give the same ones, or another --state`);
    console.error(`spsa: going on from iteration ${state.done} of ${settings.iterations}`);
  } else {
    state = newState(chosen, settings);
    saveState(args.state, state);
  }
  console.error(`spsa: ${state.params.length} constants, ${settings.iterations} iterations of ${settings.pairs} pairs at ${settings.tc}`);
  const totals = { wins: 0, draws: 0, losses: 0 };
  await runIterations(state, (plus, minus, k) => matchPairs(args, plus, minus, k), (s) => saveState(args.state, s),
    (k, r, s) => {
      for (const key in totals) totals[key] += r[key];
      console.log(`${k + 1} +${r.wins} =${r.draws} -${r.losses} ${valuesText(s)}`);
    });
  console.log(`done: ${state.done} iterations (+${totals.wins} =${totals.draws} -${totals.losses} this run)`);
  console.log("values:");
  for (const p of state.params) console.log(`  ${p.name} ${Math.round(p.value)} (was ${p.start})`);
  console.log("An SPRT of these values against the start decides whether they are kept.");
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  main().catch((e) => {
    console.error(`spsa: ${e.message}`);
    process.exit(1);
  });
}
