// The training data's two file formats and the one position they both hold:
// text lines "<FEN> | <result> | <score>" and fixed-size binary records, each
// converted to and from a PackedPosition, and a reader of either kind of file
// that tells them apart by their first bytes.
//
// Binary file (all little-endian):
//   "BRIKDATA"        8 bytes
//   version           uint32, DATA_VERSION
//   record size       uint32, DATA_RECORD_SIZE
//   records           DATA_RECORD_SIZE bytes each, as many as the file holds
// Record:
//   0   occupied      uint64: bit n set when square n (a1 = 0, b1 = 1, ..., h8 = 63)
//                     holds a piece
//   8   pieces        16 bytes: one 4-bit code a piece, low nibble first, in the order
//                     of occupied's bits; code = 2 * kind + colour (kind pawn 0, knight,
//                     bishop, rook, queen, king 5; colour black 0, white 1), i.e. the
//                     letters "pPnNbBrRqQkK"; the nibbles after the last piece are 0
//   24  flags         bit 0 White to move; bits 1-4 castling rights K, Q, k, q
//                     (standard chess); bit 5 the score is present; bits 6-7 zero
//   25  en passant    the target square (16-23 with Black to move, 40-47 with
//                     White to move), 255 for none
//   26  halfmove      uint8, the fifty-move counter
//   27  result        White's half points: 0 Black won, 1 drawn, 2 White won
//   28  score         int16, centipawns from White's point of view (0 when absent)
//   30  fullmove      uint16, the move number
// A file whose first bytes are neither the magic nor text (a control character
// other than tab, CR or LF) is not data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "types.h"

constexpr char DATA_MAGIC[9] = "BRIKDATA";
constexpr uint32_t DATA_VERSION = 1;
constexpr size_t DATA_HEADER_SIZE = 16;
constexpr size_t DATA_RECORD_SIZE = 32;
constexpr int DATA_NO_EN_PASSANT = 255;
// The codes are the engine's own piece codes: records unpack without a table.
static_assert(W_PAWN == 1 && B_KNIGHT == 2 && W_KING == 11 && WHITE == 1, "the record's piece codes");

// One labelled position, White's point of view throughout as in the files.
struct PackedPosition {
    U64 occupied;
    uint8_t pieces[16];   // as in the record
    uint8_t side;         // WHITE or BLACK to move
    uint8_t castling;     // WHITE_SHORT | WHITE_LONG | BLACK_SHORT | BLACK_LONG
    uint8_t en_passant;   // square, or DATA_NO_EN_PASSANT
    uint8_t halfmove;
    uint16_t fullmove;
    uint8_t result;       // White's half points
    bool has_score;
    int16_t score;        // centipawns, White's view; 0 without one
};

// The piece code on `sq`, NO_PIECE when empty.
int packed_piece_on(const PackedPosition& pos, int sq);

// One text line, "<FEN> | <result>" or "<FEN> | <result> | <score>": the
// result 1.0, 0.5 or 0.0 (or 1-0, 1/2-1/2, 0-1), the score an integer within
// +-32767, both from White's point of view. The FEN needs its placement and
// side to move; castling ("-" or standard KQkq letters), en passant ("-" or
// the square), halfmove clock (up to 255) and move number (up to 65535) may
// be left out from the end (none, none, 0 and 1). A line end is allowed.
// False with the reason when it is not of that form, or the position has
// more than 32 pieces or not one king a side.
bool parse_data_text(const char* line, size_t length, PackedPosition& out, std::string* why);
// The position's six FEN fields.
std::string data_fen(const PackedPosition& pos);
// The line for the position: six FEN fields, the result as 1.0, 0.5 or 0.0,
// and the score when it has one. Parsing it gives the position back.
std::string data_text(const PackedPosition& pos);

// The record's bytes, and the position of a record; false with the reason
// when a field holds what no position can (a piece code beyond 11, bits or
// nibbles that must be zero, more than 32 pieces, not one king a side, an
// en-passant square off its rank, a result beyond 2, a score without its flag).
void encode_record(const PackedPosition& pos, unsigned char out[DATA_RECORD_SIZE]);
bool decode_record(const unsigned char in[DATA_RECORD_SIZE], PackedPosition& out, std::string* why);

// The binary file's header.
std::string data_header();

enum class DataFormat { Text, Binary };
// What a file's first bytes (up to DATA_HEADER_SIZE of them) say it is.
enum class DataKind { Text, Binary, Neither };
DataKind data_kind(const unsigned char* start, size_t size);
// Text for "-" (standard output) and names ending in ".txt", binary otherwise.
DataFormat format_for_name(const char* path);
const char* format_name(DataFormat format);

struct DataReport {
    DataFormat format;
    size_t positions;      // handed on
    size_t refused;        // text lines that are not positions (blank lines and '#' comments are neither)
    std::string first_refused;  // the first of them: its number and the reason
};
// Called with every position in file order; returns false to stop there.
using PositionHook = bool (*)(const PackedPosition& pos, void* context);
// Reads the file from its start. A binary file is refused whole when its
// header or any record is bad, or its size leaves part of a record; text
// lines that are not positions are counted and skipped. False when the file
// cannot be read or is refused, with the reason in *why, the path first.
bool read_data_file(const char* path, PositionHook on_position, void* context, DataReport& report,
                    std::string* why);
// The kind of the file at `path` by its first bytes; false (the reason in
// *why, the path first) when it cannot be read, or is neither.
bool data_file_kind(const char* path, DataKind& kind, std::string* why);

// Writes positions in one format: the header first for binary; "-" writes
// to standard output.
struct DataWriter {
    FILE* file;
    DataFormat format;
    std::string path;
};
bool open_data_writer(DataWriter& writer, const char* path, DataFormat format, std::string* why);
void write_data_position(DataWriter& writer, const PackedPosition& pos);
// False when any write failed, with the reason in *why.
bool close_data_writer(DataWriter& writer, std::string* why);
// Writes the positions of a file of either format to the writer, in order:
// read_data_file with every position written.
bool copy_data_file(const char* path, DataWriter& writer, DataReport& report, std::string* why);
