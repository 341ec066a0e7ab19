/*
 * Converts training positions between a text line (a FEN, '|', a result, then optionally '|' and a
 * search score) and a fixed-size little-endian binary record, and reads and writes whole files in
 * either form. read_data_file looks at the file's first bytes through data_kind. It then streams
 * lines through parse_data_text or records through decode_record, handing each PackedPosition to
 * the caller's hook until the hook returns false. Writing opens a DataWriter (binary files get
 * data_header first), adds positions with write_data_position, and learns of any write failure
 * only from close_data_writer. copy_data_file joins the reader to the writer, so either form can
 * be converted to the other.
 */
#include "data_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "attacks.h"

// ---- Tunable constants ---------------------------------------------------------
constexpr size_t RECORDS_PER_READ = 8192;  // 256 KB a read
// Text is read in chunks of this many bytes; a line that crosses a chunk boundary is carried over
// and joined before it is parsed.
constexpr size_t TEXT_READ_BYTES = 1 << 16;

// Bounded by the record's 16 piece bytes, which hold two 4-bit piece codes each.
constexpr int MAX_PIECES = 32;
// The halfmove clock is stored in one record byte and the move number in two, hence these limits.
constexpr int MAX_HALFMOVE = 255;
constexpr int MAX_FULLMOVE = 65535;
constexpr int MAX_SCORE = 32767;  // a mate score fits; -32768 is never written
// The flags byte.
constexpr unsigned FLAG_WHITE_TO_MOVE = 1;
// The four castling bits (K, Q, k, q as 1, 2, 4, 8) sit in flag bits 1 to 4, so FLAG_SCORE is bit
// 5 and FLAGS_KNOWN covers bits 0 to 5.
constexpr int FLAG_CASTLING_SHIFT = 1;
constexpr unsigned FLAG_SCORE = 32;
constexpr unsigned FLAGS_KNOWN = 63;

// ---- Pieces --------------------------------------------------------------------

static int nibble(const uint8_t pieces[16], int index) { return (pieces[index >> 1] >> (4 * (index & 1))) & 15; }

// A piece's nibble index is the number of occupied squares below its square. For example, with
// squares 0, 4 and 9 occupied, square 9 has index 2, which is the low nibble of pieces[1].
int packed_piece_on(const PackedPosition& pos, int sq) {
    if (!(pos.occupied & bit(sq))) return NO_PIECE;
    return nibble(pos.pieces, popcount_portable(pos.occupied & (bit(sq) - 1)));
}

// The letter's position in PIECE_LETTERS is the piece code, and data_fen indexes PIECE_LETTERS the
// same way. A '\0' is excluded because strchr would match the string's terminator.
static int piece_of_letter(char c) {
    const char* at = c ? strchr(PIECE_LETTERS, c) : nullptr;
    return at ? int(at - PIECE_LETTERS) : NO_PIECE;
}

// File letter then rank digit; file 4, rank 2 gives "e3".
static std::string square_name(int sq) { return {char('a' + file_of(sq)), char('1' + rank_of(sq))}; }

// Where the en-passant target square lies: behind a pawn the other side has
// just pushed two squares.
static int en_passant_rank(int side) { return side == WHITE ? 5 : 2; }

// ---- Text ----------------------------------------------------------------------

static bool is_space(char c) { return c == ' ' || c == '\t'; }

static const char* skip_spaces(const char* p, const char* end) {
    while (p < end && is_space(*p)) p++;
    return p;
}

// The token from p to the next space or '|'.
static const char* token_end(const char* p, const char* end) {
    while (p < end && !is_space(*p) && *p != '|') p++;
    return p;
}

// The length must match too, so "1.00" is not taken for "1.0".
static bool token_is(const char* p, const char* end, const char* text) {
    return size_t(end - p) == strlen(text) && !memcmp(p, text, size_t(end - p));
}

// A whole decimal number within [0, max]; -1 otherwise.
static long parse_number(const char* p, const char* end, long max) {
    // An empty token is refused; the check after each digit keeps the value at most 10 * max + 9,
    // so it cannot overflow.
    if (p == end) return -1;
    long value = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value > max) return -1;
    }
    return value;
}

// Parses one line. The placement must have eight ranks of eight squares, at most 32 pieces and
// exactly one king a side. The castling, en-passant, halfmove and move-number fields may be left
// off from the end. out is written only when the whole line is accepted, and why gets the reason
// for a refusal.
bool parse_data_text(const char* line, size_t length, PackedPosition& out, std::string* why) {
    auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const char* end = line + length;
    while (end > line && (end[-1] == '\r' || end[-1] == '\n' || is_space(end[-1]))) end--;
    const char* p = skip_spaces(line, end);

    PackedPosition pos;
    memset(&pos, 0, sizeof pos);
    uint8_t mailbox[64];
    // Pieces are collected by square first because the FEN lists rank 8 down, while the packed
    // form needs them in ascending square order.
    memset(mailbox, NO_PIECE, sizeof mailbox);
    int rank = 7, file = 0, count = 0, kings[2] = {0, 0};
    for (; p < end && !is_space(*p) && *p != '|'; p++) {
        char c = *p;
        if (c == '/') {
            // A '/' is valid only after a full rank and never after the eighth one given (rank 0).
            if (file != 8 || rank == 0) return refuse("the placement does not have eight ranks of eight squares");
            rank--;
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
            if (file > 8) return refuse("the placement does not have eight ranks of eight squares");
        } else {
            int piece = piece_of_letter(c);
            if (piece == NO_PIECE) return refuse(std::string("no piece is written '") + c + "'");
            // Checked before storing, so input such as "8p" cannot write past the end of the rank.
            if (file >= 8) return refuse("the placement does not have eight ranks of eight squares");
            if (++count > MAX_PIECES) return refuse("more than 32 pieces");
            if (kind_of(piece) == KING) kings[colour_of(piece)]++;
            mailbox[make_square(file, rank)] = uint8_t(piece);
            file++;
        }
    }
    // A placement that stops early, for example after seven ranks, leaves rank above 0 and is
    // refused here.
    if (rank != 0 || file != 8) return refuse("the placement does not have eight ranks of eight squares");
    if (kings[WHITE] != 1 || kings[BLACK] != 1) return refuse("not one king a side");
    int index = 0;
    // Packs in ascending square order, which is the order packed_piece_on and decode_record assume
    // when they count occupied bits.
    for (int sq = 0; sq < 64; sq++) {
        if (mailbox[sq] == NO_PIECE) continue;
        pos.occupied |= bit(sq);
        pos.pieces[index >> 1] |= uint8_t(mailbox[sq] << (4 * (index & 1)));
        index++;
    }

    // The FEN's other fields, the later ones optional.
    p = skip_spaces(p, end);
    const char* stop = token_end(p, end);
    if (token_is(p, stop, "w")) pos.side = WHITE;
    else if (token_is(p, stop, "b")) pos.side = BLACK;
    else return refuse("no side to move (w or b)");
    // Missing fields default to no en-passant square and move 1; castling and the halfmove clock
    // stay zero from the memset.
    pos.en_passant = DATA_NO_EN_PASSANT;
    pos.fullmove = 1;
    p = skip_spaces(stop, end);
    // Each optional field is read only when the next character is not '|', so "<placement> w |
    // 1.0" is accepted.
    if (p < end && *p != '|') {
        stop = token_end(p, end);
        if (!token_is(p, stop, "-"))
            for (const char* c = p; c < stop; c++) {
                const char* letter = strchr("KQkq", *c);
                // K, Q, k and q map to bits 1, 2, 4 and 8, the same order data_fen prints them in.
                // An unknown letter or a repeated one is refused.
                int right = letter && *c ? 1 << (letter - "KQkq") : 0;
                if (!right || (pos.castling & right)) return refuse("castling rights other than KQkq or -");
                pos.castling |= uint8_t(right);
            }
        p = skip_spaces(stop, end);
    }
    if (p < end && *p != '|') {
        stop = token_end(p, end);
        if (!token_is(p, stop, "-")) {
            // The target must be on rank 6 (index 5) with White to move, or on rank 3 with Black
            // to move. For example, "e6" with "w" gives p[1] - '1' == 5 and is accepted.
            if (stop - p != 2 || p[0] < 'a' || p[0] > 'h' || p[1] - '1' != en_passant_rank(pos.side))
                return refuse("an en-passant square not on the rank behind a pawn just pushed");
            pos.en_passant = uint8_t(make_square(p[0] - 'a', p[1] - '1'));
        }
        p = skip_spaces(stop, end);
    }
    if (p < end && *p != '|') {
        stop = token_end(p, end);
        long halfmove = parse_number(p, stop, MAX_HALFMOVE);
        if (halfmove < 0) return refuse("a halfmove clock that is not a number from 0 to 255");
        pos.halfmove = uint8_t(halfmove);
        p = skip_spaces(stop, end);
    }
    if (p < end && *p != '|') {
        stop = token_end(p, end);
        long fullmove = parse_number(p, stop, MAX_FULLMOVE);
        if (fullmove < 0) return refuse("a move number that is not a number from 0 to 65535");
        pos.fullmove = uint16_t(fullmove);
        p = skip_spaces(stop, end);
    }
    // The '|' and the result are the only parts after the side to move that are required.
    if (p == end || *p != '|') return refuse("no '|' and result after the FEN");

    p = skip_spaces(p + 1, end);
    stop = token_end(p, end);
    // Results are stored as 2, 1 or 0 for a White win, a draw or a Black win, and are accepted in
    // decimal or game-result form.
    if (token_is(p, stop, "1.0") || token_is(p, stop, "1-0")) pos.result = 2;
    else if (token_is(p, stop, "0.5") || token_is(p, stop, "1/2-1/2")) pos.result = 1;
    else if (token_is(p, stop, "0.0") || token_is(p, stop, "0-1")) pos.result = 0;
    else return refuse("the result is not 1.0, 0.5 or 0.0 (1-0, 1/2-1/2, 0-1)");

    p = skip_spaces(stop, end);
    // The score, when present, must run to the end of the line with an optional sign. Anything
    // after it, or a magnitude over 32767, is refused.
    if (p < end) {
        if (*p != '|') return refuse("something other than '|' and a score after the result");
        p = skip_spaces(p + 1, end);
        // The sign is noted before it is skipped, because parse_number takes digits only.
        bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) p++;
        long score = parse_number(p, end, MAX_SCORE);
        if (score < 0) return refuse("the score is not a whole number within +-32767");
        pos.has_score = true;
        pos.score = int16_t(negative ? -score : score);
    }
    out = pos;
    return true;
}

// Writes every FEN field, including '-' for no castling or en-passant square, so that all of a
// record except the result and score appears in the text.
std::string data_fen(const PackedPosition& pos) {
    std::string text;
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            int piece = packed_piece_on(pos, make_square(file, rank));
            if (piece == NO_PIECE) {
                empty++;
                continue;
            }
            if (empty) text += char('0' + empty);
            empty = 0;
            text += PIECE_LETTERS[piece];
        }
        if (empty) text += char('0' + empty);
        if (rank) text += '/';
    }
    text += pos.side == WHITE ? " w " : " b ";
    for (int i = 0; i < 4; i++)
        if (pos.castling & (1 << i)) text += "KQkq"[i];
    if (!pos.castling) text += '-';
    text += ' ' + (pos.en_passant == DATA_NO_EN_PASSANT ? std::string("-") : square_name(pos.en_passant));
    text += ' ' + std::to_string(pos.halfmove) + ' ' + std::to_string(pos.fullmove);
    return text;
}

std::string data_text(const PackedPosition& pos) {
    std::string text = data_fen(pos);
    // data_text always writes the decimal result forms, whatever form the input used.
    text += pos.result == 2 ? " | 1.0" : pos.result == 1 ? " | 0.5" : " | 0.0";
    if (pos.has_score) text += " | " + std::to_string(pos.score);
    return text;
}

// ---- Records -------------------------------------------------------------------

static void put_le(unsigned char* out, uint64_t value, int size) {
    // Bytes are written least significant first whatever the host's byte order; get_le reverses
    // this.
    for (int i = 0; i < size; i++) out[i] = uint8_t(value >> (8 * i));
}

static uint64_t get_le(const unsigned char* in, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; i++) value |= uint64_t(in[i]) << (8 * i);
    return value;
}

// Record layout: bytes 0-7 occupancy, 8-23 piece nibbles, 24 flags, 25 en-passant square, 26
// halfmove clock, 27 result, 28-29 score and 30-31 move number, 32 bytes in all.
void encode_record(const PackedPosition& pos, unsigned char out[DATA_RECORD_SIZE]) {
    put_le(out, pos.occupied, 8);
    memcpy(out + 8, pos.pieces, 16);
    out[24] = uint8_t((pos.side == WHITE ? FLAG_WHITE_TO_MOVE : 0) | unsigned(pos.castling) << FLAG_CASTLING_SHIFT |
                      (pos.has_score ? FLAG_SCORE : 0));
    out[25] = pos.en_passant;
    out[26] = pos.halfmove;
    out[27] = pos.result;
    // An absent score is written as zero, which is what decode_record requires when the score flag
    // is clear.
    put_le(out + 28, uint16_t(pos.has_score ? pos.score : 0), 2);
    put_le(out + 30, pos.fullmove, 2);
}

// Checks each field that a written record could get wrong: the piece count, the piece codes, one
// king a side, unknown flag bits, the en-passant rank, the result range, and the score against its
// flag. Nothing is stored in out on refusal.
bool decode_record(const unsigned char in[DATA_RECORD_SIZE], PackedPosition& out, std::string* why) {
    auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    PackedPosition pos;
    pos.occupied = get_le(in, 8);
    memcpy(pos.pieces, in + 8, 16);
    const int count = popcount_portable(pos.occupied);
    if (count > MAX_PIECES) return refuse(std::to_string(count) + " pieces, more than 32");
    int kings[2] = {0, 0}, index = 0;
    // Walks the occupied bits lowest first, the packing order, so index is the nibble of the
    // square being checked.
    for (U64 b = pos.occupied; b; b &= b - 1, index++) {
        int code = nibble(pos.pieces, index);
        if (code > W_KING)
            return refuse("piece code " + std::to_string(code) + " on " + square_name(lowest_square(b)) +
                          ", no piece has it");
        if (kind_of(code) == KING) kings[colour_of(code)]++;
    }
    // Nibbles beyond the last piece must be zero, so one position has only one byte form.
    for (; index < 2 * 16; index++)
        if (nibble(pos.pieces, index)) return refuse("piece codes after the last piece are not zero");
    if (kings[WHITE] != 1 || kings[BLACK] != 1)
        return refuse(std::to_string(kings[WHITE]) + " white and " + std::to_string(kings[BLACK]) +
                      " black kings, not one a side");
    const unsigned flags = in[24];
    if (flags & ~FLAGS_KNOWN) return refuse("flag bits that must be zero are set");
    pos.side = uint8_t(flags & FLAG_WHITE_TO_MOVE ? WHITE : BLACK);
    pos.castling = uint8_t((flags >> FLAG_CASTLING_SHIFT) & 15);
    pos.has_score = flags & FLAG_SCORE;
    pos.en_passant = in[25];
    // Unless it is DATA_NO_EN_PASSANT, the square must be on the board and on the rank that suits
    // the side to move, as in the text parser.
    if (pos.en_passant != DATA_NO_EN_PASSANT &&
        (pos.en_passant >= 64 || rank_of(pos.en_passant) != en_passant_rank(pos.side)))
        return refuse("en-passant square " +
                      (pos.en_passant < 64 ? square_name(pos.en_passant) : std::to_string(pos.en_passant)) + " with " +
                      (pos.side == WHITE ? "White" : "Black") + " to move");
    pos.halfmove = in[26];
    pos.result = in[27];
    if (pos.result > 2) return refuse("result " + std::to_string(pos.result) + ", not 0, 1 or 2");
    // The two bytes are read back as a signed 16-bit value; only -32768 lies outside the accepted
    // range.
    pos.score = int16_t(uint16_t(get_le(in + 28, 2)));
    if (pos.score < -MAX_SCORE) return refuse("score -32768, beyond +-32767");
    if (!pos.has_score && pos.score) return refuse("a score without the flag that says there is one");
    pos.fullmove = uint16_t(get_le(in + 30, 2));
    out = pos;
    return true;
}

// The header holds 8 magic bytes, then the format version in bytes 8-11 and the record size in
// bytes 12-15, both little-endian.
std::string data_header() {
    unsigned char header[DATA_HEADER_SIZE];
    memcpy(header, DATA_MAGIC, 8);
    put_le(header + 8, DATA_VERSION, 4);
    put_le(header + 12, DATA_RECORD_SIZE, 4);
    return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

// ---- Files ---------------------------------------------------------------------

DataKind data_kind(const unsigned char* start, size_t size) {
    // Fewer bytes than the header only when the file is shorter: one cut
    // short inside the magic is still taken for binary.
    if (size > 0 && !memcmp(start, DATA_MAGIC, std::min<size_t>(size, 8))) return DataKind::Binary;
    // Any control byte other than tab, CR or LF, or DEL, rules out text; an empty file counts as
    // text.
    for (size_t i = 0; i < size; i++) {
        unsigned char c = start[i];
        if ((c < 32 && c != '\t' && c != '\r' && c != '\n') || c == 127) return DataKind::Neither;
    }
    return DataKind::Text;
}

// Chooses the writing format: "-" (standard output) and names ending in ".txt" get text, and every
// other name gets binary.
DataFormat format_for_name(const char* path) {
    size_t length = strlen(path);
    bool text = !strcmp(path, "-") || (length >= 4 && !strcmp(path + length - 4, ".txt"));
    return text ? DataFormat::Text : DataFormat::Binary;
}

const char* format_name(DataFormat format) { return format == DataFormat::Text ? "text" : "binary"; }

// The reason, the path first.
static bool refuse_file(const char* path, const std::string& reason, std::string* why) {
    if (why) *why = std::string(path) + ": " + reason;
    return false;
}

static const char* const NEITHER =
    "not a data file: it starts with neither the binary format's magic BRIKDATA nor text";

// Reads up to DATA_HEADER_SIZE bytes; -1 when the file cannot be read.
static long read_start(FILE* in, unsigned char start[DATA_HEADER_SIZE]) {
    // A short read at end of file is not an error; only ferror gives -1.
    size_t got = fread(start, 1, DATA_HEADER_SIZE, in);
    return ferror(in) ? -1 : long(got);
}

// Opens the file only to classify it, closing it before returning.
bool data_file_kind(const char* path, DataKind& kind, std::string* why) {
    FILE* in = fopen(path, "rb");
    if (!in) return refuse_file(path, strerror(errno), why);
    unsigned char start[DATA_HEADER_SIZE];
    long got = read_start(in, start);
    fclose(in);
    if (got < 0) return refuse_file(path, "cannot read it", why);
    kind = data_kind(start, size_t(got));
    if (kind == DataKind::Neither) return refuse_file(path, NEITHER, why);
    return true;
}

static bool read_records(FILE* in, const char* path, PositionHook on_position, void* context, DataReport& report,
                         std::string* why) {
    std::vector<unsigned char> buffer(RECORDS_PER_READ * DATA_RECORD_SIZE);
    size_t record = 0;  // records read before the buffer
    for (;;) {
        size_t got = fread(buffer.data(), 1, buffer.size(), in);
        if (ferror(in)) return refuse_file(path, "cannot read it", why);
        // The buffer holds whole records, so a read that leaves part of a record over means the
        // file ended inside that record.
        size_t whole = got / DATA_RECORD_SIZE;
        for (size_t i = 0; i < whole; i++) {
            PackedPosition pos;
            std::string reason;
            if (!decode_record(buffer.data() + i * DATA_RECORD_SIZE, pos, &reason))
                return refuse_file(path, "record " + std::to_string(record + i + 1) + ": " + reason, why);
            report.positions++;
            // A hook that returns false ends reading early, which still counts as success.
            if (!on_position(pos, context)) return true;
        }
        record += whole;
        if (got % DATA_RECORD_SIZE)
            return refuse_file(path,
                               "cut short: its last record has " + std::to_string(got % DATA_RECORD_SIZE) + " of its " +
                                   std::to_string(DATA_RECORD_SIZE) + " bytes",
                               why);
        // A read shorter than the buffer means the end of the file. If the file ends exactly on a
        // buffer boundary, the next read gets 0 bytes and ends here.
        if (got < buffer.size()) return true;
    }
}

// Hands one text line on; false when the hook says stop.
static bool take_line(const std::string& line, size_t number, PositionHook on_position, void* context,
                      DataReport& report) {
    const char* end = line.data() + line.size();
    const char* p = skip_spaces(line.data(), end);
    // Blank lines, '#' comments and lone CRs are skipped without being counted as positions or
    // refusals.
    if (p == end || *p == '#' || *p == '\r') return true;
    PackedPosition pos;
    std::string reason;
    if (!parse_data_text(line.data(), line.size(), pos, &reason)) {
        // Unlike a bad binary record, a bad line does not stop reading. Refusals are counted, and
        // only the first reason is kept, with its line number.
        if (!report.refused++) report.first_refused = "line " + std::to_string(number) + ": " + reason;
        return true;
    }
    report.positions++;
    return on_position(pos, context);
}

static bool read_lines(FILE* in, const char* path, PositionHook on_position, void* context, DataReport& report,
                       std::string* why) {
    std::vector<char> buffer(TEXT_READ_BYTES);
    std::string line;
    size_t number = 0;
    for (;;) {
        size_t got = fread(buffer.data(), 1, buffer.size(), in);
        if (ferror(in)) return refuse_file(path, "cannot read it", why);
        if (got == 0) break;
        const char* p = buffer.data();
        const char* end = p + got;
        // Each complete line is handed on; the unfinished tail of a chunk stays in line until a
        // later chunk supplies its newline.
        while (const char* newline = static_cast<const char*>(memchr(p, '\n', size_t(end - p)))) {
            line.append(p, newline);
            if (!take_line(line, ++number, on_position, context, report)) return true;
            line.clear();
            p = newline + 1;
        }
        line.append(p, end);
    }
    // A last line without a newline is still handed on; the hook's answer no longer matters
    // because reading ends here.
    if (!line.empty()) take_line(line, ++number, on_position, context, report);
    return true;
}

bool read_data_file(const char* path, PositionHook on_position, void* context, DataReport& report,
                    std::string* why) {
    // The report is reset for each file, with text as the format until a binary header is found.
    report = DataReport{DataFormat::Text, 0, 0, ""};
    FILE* in = fopen(path, "rb");
    if (!in) return refuse_file(path, strerror(errno), why);
    unsigned char start[DATA_HEADER_SIZE];
    long got = read_start(in, start);
    bool ok = false;
    if (got < 0) {
        ok = refuse_file(path, "cannot read it", why);
    } else {
        switch (data_kind(start, size_t(got))) {
        case DataKind::Neither:
            ok = refuse_file(path, NEITHER, why);
            break;
        case DataKind::Text:
            // Rewinds because the bytes read for classification belong to the first text line.
            // Binary reading instead continues straight after the header, where the records start.
            rewind(in);
            ok = read_lines(in, path, on_position, context, report, why);
            break;
        case DataKind::Binary: {
            report.format = DataFormat::Binary;
            // Bytes past got may be unread, but these values are used only after the header is
            // known to be whole.
            uint32_t version = uint32_t(get_le(start + 8, 4)), record_size = uint32_t(get_le(start + 12, 4));
            if (size_t(got) < DATA_HEADER_SIZE)
                ok = refuse_file(path, "cut short in its header (" + std::to_string(got) + " of " +
                                           std::to_string(DATA_HEADER_SIZE) + " bytes)", why);
            else if (version != DATA_VERSION)
                ok = refuse_file(path, "format version " + std::to_string(version) + ", this build reads version " +
                                           std::to_string(DATA_VERSION), why);
            else if (record_size != DATA_RECORD_SIZE)
                ok = refuse_file(path, "records of " + std::to_string(record_size) + " bytes, version " +
                                           std::to_string(DATA_VERSION) + " has " +
                                           std::to_string(DATA_RECORD_SIZE), why);
            else
                ok = read_records(in, path, on_position, context, report, why);
            break;
        }
        }
    }
    fclose(in);
    return ok;
}

// "-" writes to standard output. A binary file gets its header at once. Write errors here and in
// write_data_position are not checked; they stay in the stream's error state for
// close_data_writer.
bool open_data_writer(DataWriter& writer, const char* path, DataFormat format, std::string* why) {
    writer.path = path;
    writer.format = format;
    writer.file = !strcmp(path, "-") ? stdout : fopen(path, "wb");
    if (!writer.file) return refuse_file(path, std::string("cannot write it: ") + strerror(errno), why);
    if (format == DataFormat::Binary) {
        std::string header = data_header();
        fwrite(header.data(), 1, header.size(), writer.file);
    }
    return true;
}

void write_data_position(DataWriter& writer, const PackedPosition& pos) {
    if (writer.format == DataFormat::Binary) {
        unsigned char record[DATA_RECORD_SIZE];
        encode_record(pos, record);
        fwrite(record, 1, sizeof record, writer.file);
    } else {
        std::string line = data_text(pos) + "\n";
        fwrite(line.data(), 1, line.size(), writer.file);
    }
}

bool close_data_writer(DataWriter& writer, std::string* why) {
    bool ok = !ferror(writer.file);
    // Standard output is flushed rather than closed, so it can still be used afterwards.
    if (writer.file == stdout) ok = fflush(stdout) == 0 && ok;
    else ok = fclose(writer.file) == 0 && ok;
    writer.file = nullptr;
    // Gives true on success, and otherwise false with the path and reason in why.
    return ok || refuse_file(writer.path.c_str(), "writing it failed", why);
}

// Always asks for more, so a copy takes every position the reader accepts.
static bool write_position(const PackedPosition& pos, void* context) {
    write_data_position(*static_cast<DataWriter*>(context), pos);
    return true;
}

// Bad text lines are skipped and counted in report rather than failing the copy, while a bad
// binary record fails it.
bool copy_data_file(const char* path, DataWriter& writer, DataReport& report, std::string* why) {
    return read_data_file(path, write_position, &writer, report, why);
}
