// The training data's formats: text lines and binary records hold the same
// positions both ways, the record's bytes are where the layout puts them,
// and a reader refuses a binary file that is cut short or not of this
// version, or holds a record no position could have, naming the file and
// the reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data_format.h"

namespace {

// Lines as the writer writes them: six FEN fields, the result, the score when there is one.
const std::vector<std::string> CANONICAL = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 | 0.5 | -2",
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1 | 1.0",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3 | 0.0 | -12",
    "rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 2 | 0.5 | 0",
    "r3k2r/8/8/8/8/8/8/R3K2R w Kq - 5 20 | 0.5 | 7",
    "r3k2r/8/8/8/8/8/8/R3K2R b Qk - 6 20 | 0.0 | -31",
    "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 21 | 1.0 | 1",
    // Promotions pending, for either side to move, and the extreme scores.
    "8/1P4k1/8/8/8/8/5Kp1/8 w - - 0 60 | 1.0 | 32767",
    "8/1P4k1/8/8/8/8/5Kp1/8 b - - 0 60 | 0.0 | -32767",
    "7k/P7/8/8/8/8/7p/K7 b - - 255 65535 | 0.5",
    "k7/8/8/8/8/8/8/7K w - - 99 0 | 0.5 | -1",
    "Rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNr b - - 0 1 | 0.0 | 2000",
};

// Other spellings the reader takes, and the line written for each.
const struct {
    const char* line;
    const char* written;
} SPELLINGS[] = {
    {"8/8/8/8/8/8/8/K6k b | 1-0 | +5", "8/8/8/8/8/8/8/K6k b - - 0 1 | 1.0 | 5"},
    {"  8/8/8/8/8/8/8/K6k w qkQK |1/2-1/2\r", "8/8/8/8/8/8/8/K6k w KQkq - 0 1 | 0.5"},
    {"8/8/8/8/8/8/8/K6k\tw - - 3 | 0-1 |-40 ", "8/8/8/8/8/8/8/K6k w - - 3 1 | 0.0 | -40"},
};

std::string file_bytes(const std::string& path) {
    std::string bytes;
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
    fclose(in);
    return bytes;
}

void write_bytes(const std::string& path, const std::string& bytes) {
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

bool keep(const PackedPosition& pos, void* context) {
    static_cast<std::vector<PackedPosition>*>(context)->push_back(pos);
    return true;
}

// The file's positions; false with the reason when it is refused.
bool read_all(const std::string& path, std::vector<PackedPosition>& positions, DataReport& report,
              std::string* why) {
    positions.clear();
    return read_data_file(path.c_str(), keep, &positions, report, why);
}

void write_all(const std::string& path, const std::vector<PackedPosition>& positions, DataFormat format) {
    DataWriter writer;
    std::string why;
    ASSERT_TRUE(open_data_writer(writer, path.c_str(), format, &why)) << why;
    for (const PackedPosition& pos : positions) write_data_position(writer, pos);
    ASSERT_TRUE(close_data_writer(writer, &why)) << why;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

}  // namespace

// Text to binary to text gives every line back, in order; the other
// spellings come back as the writer spells them.
TEST(DataFormat, TextToBinaryToTextGivesTheSamePositions) {
    const std::string text_path = "data_format_in.txt", binary_path = "data_format.bin",
                      again_path = "data_format_out.txt";
    std::string text = "# positions of every kind\n\n";
    std::vector<std::string> expected = CANONICAL;
    for (const std::string& line : CANONICAL) text += line + "\n";
    text += "not a position\n";
    for (const auto& s : SPELLINGS) {
        text += std::string(s.line) + "\n";
        expected.push_back(s.written);
    }
    write_bytes(text_path, text.substr(0, text.size() - 1));  // no line end after the last line

    std::vector<PackedPosition> read, again;
    DataReport report;
    std::string why;
    ASSERT_TRUE(read_all(text_path, read, report, &why)) << why;
    EXPECT_EQ(report.format, DataFormat::Text);
    EXPECT_EQ(report.refused, 1u);
    EXPECT_EQ(report.first_refused, "line " + std::to_string(3 + CANONICAL.size()) + ": no piece is written 'o'");
    ASSERT_EQ(read.size(), expected.size());

    write_all(binary_path, read, DataFormat::Binary);
    EXPECT_EQ(file_bytes(binary_path).size(), DATA_HEADER_SIZE + DATA_RECORD_SIZE * expected.size());
    ASSERT_TRUE(read_all(binary_path, again, report, &why)) << why;
    EXPECT_EQ(report.format, DataFormat::Binary);
    EXPECT_EQ(report.positions, expected.size());
    write_all(again_path, again, DataFormat::Text);
    EXPECT_EQ(lines_of(file_bytes(again_path)), expected);

    remove(text_path.c_str());
    remove(binary_path.c_str());
    remove(again_path.c_str());
}

// The header and two records byte for byte: the layout data_format.h sets out.
TEST(DataFormat, RecordBytesAreWhereTheLayoutPutsThem) {
    const std::string path = "data_format_layout.bin";
    std::vector<PackedPosition> positions(2);
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(parse_data_text(CANONICAL[size_t(i)].data(), CANONICAL[size_t(i)].size(), positions[size_t(i)],
                                    nullptr));
    write_all(path, positions, DataFormat::Binary);
    const unsigned char expected[] = {
        'B', 'R', 'I', 'K', 'D', 'A', 'T', 'A', 1, 0, 0, 0, 32, 0, 0, 0,
        // The start position, White to move, all four rights, drawn, -2 cp.
        0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF,                     // a1-h2 and a7-h8 occupied
        0x37, 0x95, 0x5B, 0x73, 0x11, 0x11, 0x11, 0x11,         // R N B Q K B N R, P x 8
        0x00, 0x00, 0x00, 0x00, 0x26, 0x84, 0x4A, 0x62,         // p x 8, r n b q k b n r
        0x3F, 0xFF, 0, 1, 0xFE, 0xFF, 1, 0,
        // After 1. e4: Black to move, en passant e3, White won, no score.
        0xFF, 0xEF, 0, 0x10, 0, 0, 0xFF, 0xFF,                  // e2 empty, e4 taken
        0x37, 0x95, 0x5B, 0x73, 0x11, 0x11, 0x11, 0x11,
        0x00, 0x00, 0x00, 0x00, 0x26, 0x84, 0x4A, 0x62,
        0x1E, 20, 0, 2, 0, 0, 1, 0,
    };
    EXPECT_EQ(file_bytes(path), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    remove(path.c_str());
}

// Each file refused with its path and the reason; a good one read whole.
TEST(DataFormat, RefusesBadBinaryFiles) {
    const std::string path = "data_format_bad.bin";
    std::vector<PackedPosition> positions(3);
    const std::string lines[3] = {CANONICAL[0], CANONICAL[1], "8/8/4k3/8/8/3K4/8/8 b - - 0 70 | 0.5 | 0"};
    for (int i = 0; i < 3; i++) ASSERT_TRUE(parse_data_text(lines[i].data(), lines[i].size(), positions[i], nullptr));
    write_all(path, positions, DataFormat::Binary);
    const std::string good = file_bytes(path);
    ASSERT_EQ(good.size(), 16u + 3 * 32);
    auto with = [&](size_t at, unsigned char byte) {
        std::string changed = good;
        changed[at] = char(byte);
        return changed;
    };
    const size_t first = 16, second = 16 + 32, third = 16 + 64;  // the third record has two pieces
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } bad[] = {
        {"one byte short", good.substr(0, good.size() - 1), "cut short: its last record has 31 of its 32 bytes"},
        {"header cut short", good.substr(0, 12), "cut short in its header (12 of 16 bytes)"},
        {"magic cut short", good.substr(0, 5), "cut short in its header (5 of 16 bytes)"},
        {"wrong magic", "BRIKNNUE" + good.substr(8),
         "not a data file: it starts with neither the binary format's magic BRIKDATA nor text"},
        {"version 2", with(8, 2), "format version 2, this build reads version 1"},
        {"version 0", with(8, 0), "format version 0, this build reads version 1"},
        {"record size", with(12, 40), "records of 40 bytes, version 1 has 32"},
        {"piece code 12", with(second + 8, 0x3C), "record 2: piece code 12 on a1, no piece has it"},
        {"piece code 15", with(third + 8, 0xAF), "record 3: piece code 15 on d3, no piece has it"},
        {"two white kings", with(second + 22, 0x4B), "record 2: 2 white and 0 black kings, not one a side"},
        {"a code after the last piece", with(third + 9, 0x01), "record 3: piece codes after the last piece are not zero"},
        {"33 pieces", with(first + 2, 0x01), "record 1: 33 pieces, more than 32"},
        {"unknown flag", with(second + 24, 0x9E), "record 2: flag bits that must be zero are set"},
        {"en passant off its rank", with(second + 25, 44), "record 2: en-passant square e6 with Black to move"},
        {"en passant off the board", with(second + 25, 64), "record 2: en-passant square 64 with Black to move"},
        {"result 3", with(third + 27, 3), "record 3: result 3, not 0, 1 or 2"},
        {"score without its flag", with(second + 28, 5), "record 2: a score without the flag that says there is one"},
        {"score -32768", with(third + 29, 0x80), "record 3: score -32768, beyond +-32767"},
    };
    std::vector<PackedPosition> read;
    DataReport report;
    std::string why;
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        write_bytes(path, b.bytes);
        why.clear();
        EXPECT_FALSE(read_all(path, read, report, &why));
        EXPECT_EQ(why, path + ": " + b.reason);
    }
    write_bytes(path, good);
    ASSERT_TRUE(read_all(path, read, report, &why)) << why;
    ASSERT_EQ(read.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(data_text(read[size_t(i)]), lines[i]);
    remove(path.c_str());
    EXPECT_FALSE(read_all(path, read, report, &why));
    EXPECT_EQ(why.rfind(path + ": ", 0), 0u);
}

// The names that choose text, and the first bytes that tell the formats apart.
TEST(DataFormat, FormatsAreToldApart) {
    EXPECT_EQ(format_for_name("data/part-01.txt"), DataFormat::Text);
    EXPECT_EQ(format_for_name("-"), DataFormat::Text);
    EXPECT_EQ(format_for_name("data/part-01.bin"), DataFormat::Binary);
    EXPECT_EQ(format_for_name("positions"), DataFormat::Binary);
    const struct {
        std::string start;
        DataKind kind;
    } cases[] = {
        {data_header(), DataKind::Binary},
        {"BRIKDA", DataKind::Binary},  // the whole of a file cut short
        {"", DataKind::Text},
        {"# comment\r\n8/8/8", DataKind::Text},
        {"rnbqkbnr/pppppp\t", DataKind::Text},
        {std::string("BRIKNNUE\1\0\0\0", 12), DataKind::Neither},
        {"\x1f\x8b\x08", DataKind::Neither},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(data_kind(reinterpret_cast<const unsigned char*>(c.start.data()), c.start.size())),
                  int(c.kind))
            << c.start;
}
