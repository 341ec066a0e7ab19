// Positions of played games, for brik-tuner: reads the PGN files the match
// tool writes (every move after the book carries "{+0.35/12 0.52s}", the
// mover's score and depth) and prints one "<FEN> | <result> | <score>" line
// a scored move, the position before it with the game's result and the
// mover's score, both from White's view, as brik-datagen writes them.
// Mate scores and moves searched to depth 0 (an only move) are left out.
//
//   node tune/pgn_positions.mjs --match-dir DIR GAMES.pgn... > positions.txt
//
// DIR is a copy of the match tool with its packages installed (npm ci):
// its chess.js replays the moves.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const RESULTS = { '1-0': '1.0', '1/2-1/2': '0.5', '0-1': '0.0' };

const argv = process.argv.slice(2);
const at = argv.indexOf('--match-dir');
if (at < 0 || at + 1 >= argv.length || argv.length < 3) {
  console.error('usage: node tune/pgn_positions.mjs --match-dir DIR GAMES.pgn...');
  process.exit(2);
}
const { Chess } = createRequire(join(resolve(argv[at + 1]), 'package.json'))('chess.js');
const files = argv.filter((_, i) => i !== at && i !== at + 1);

let games = 0;
let positions = 0;
for (const file of files) {
  // Games are separated by the blank line before the next "[Event".
  for (const game of readFileSync(file, 'utf8').split(/\n(?=\[Event )/)) {
    const tag = (name) => (game.match(new RegExp(`^\\[${name} "([^"]*)"\\]`, 'm')) || [])[1];
    const result = RESULTS[tag('Result')];
    if (!result) continue;  // unfinished
    const board = new Chess(tag('FEN') || undefined);
    const movetext = game.replace(/^\[.*\]$/gm, '').replace(/\s+/g, ' ');
    // A move, then its comment when it has one.
    const move_re = /(?:\d+\.(?:\.\.)?\s*)?([A-Za-z][A-Za-z0-9+#=-]*)\s*(?:\{([^}]*)\})?/g;
    let m;
    let kept = 0;
    while ((m = move_re.exec(movetext))) {
      const [, san, comment] = m;
      if (/^(1-0|0-1|1\/2-1\/2|\*)$/.test(san)) break;
      const fen = board.fen();
      const white = board.turn() === 'w';
      if (!board.move(san, { strict: false })) throw new Error(`${file}: cannot play ${san} in ${fen}`);
      const score = comment && comment.match(/^([+-]?\d+\.\d+)\/(\d+)/);
      if (!score || Number(score[2]) === 0) continue;
      const cp = Math.round(Number(score[1]) * 100);
      console.log(`${fen} | ${result} | ${white ? cp : -cp}`);
      kept++;
    }
    games++;
    positions += kept;
  }
}
console.error(`pgn_positions: ${positions} positions from ${games} games`);
