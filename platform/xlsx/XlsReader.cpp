// .xls (BIFF) reading through FreeXL. FreeXL reads the whole workbook when
// it opens it, and tells dates from numbers by their formats itself. It
// sizes each sheet's cells from what the file declares (a DIMENSION record
// of 65536 x 256 makes it take 256 MB for a file of a few kilobytes), so the
// file is walked first, a sector at a time: the compound file's Workbook
// stream, its records, and what they would make FreeXL hold.
#include "platform/xlsx/ReaderFormats.h"
#include "platform/base/Utf8.h"

#include <freexl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tavrin::xlsx::detail {
namespace {

using Kind = ReadError::Kind;

// Cells all declared sheets together may have: FreeXL keeps 16 bytes a
// cell (a type and a value), so 32 MB.
constexpr uint64_t kMaxDeclaredCells = 2u << 20;

// Reads a little-endian value, so the bytes 00 10 00 00 give 4096. The top byte is widened before
// its shift, because a byte of 0x80 or more shifted left by 24 as an int would run into the sign
// bit.
uint32_t U32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The Workbook stream of a compound file, read a sector at a time.
class CompoundStream {
public:
    // Loads the sector tables and finds the stream's first sector; the stream's own bytes are left
    // to ReadInto. The order matters: every Next call needs fat_ complete, and the mini stream can
    // only be mapped once the directory has given the root entry.
    explicit CompoundStream(const std::string& path) : in_(path, std::ios::binary) {
        unsigned char head[512];
        if (!in_.read(reinterpret_cast<char*>(head), sizeof head)) Bad("short header");
        in_.seekg(0, std::ios::end);
        const uint64_t fileSize = static_cast<uint64_t>(in_.tellg());
        const uint16_t shift = U16(head + 0x1E);
        // Shifts 9 and 12 give sectors of 512 and 4096 bytes. Both divide evenly into 4-byte table
        // entries, 64-byte mini sectors and 128-byte directory entries, which the loops below rely
        // on.
        if (shift != 9 && shift != 12) Bad("sector size");
        sector_ = 1u << shift;
        const uint64_t sectors = fileSize / sector_;
        const uint32_t fatSectors = U32(head + 0x2C);
        // A FAT sector maps sector_/4 sectors; the file cannot need more.
        if (fatSectors > sectors / (sector_ / 4) + 2) Bad("FAT larger than the file");
        std::vector<uint32_t> fatIds;
        // The header itself has room for 109 FAT sector ids; a larger file lists the others in the
        // chain of sectors followed next.
        for (uint32_t i = 0; i < 109 && fatIds.size() < fatSectors; ++i) fatIds.push_back(U32(head + 0x4C + 4 * i));
        std::vector<unsigned char> block(sector_);
        uint32_t difat = U32(head + 0x44);
        // Each of these sectors holds ids in all but its last four bytes, which name the next one:
        // 127 ids for 512-byte sectors. An end mark is larger than any sector count and so stops
        // the loop, and the guard stops a chain that circles.
        for (uint64_t guard = 0; fatIds.size() < fatSectors && difat < sectors && guard <= sectors; ++guard) {
            ReadSector(difat, block.data());
            for (uint32_t i = 0; i + 1 < sector_ / 4 && fatIds.size() < fatSectors; ++i)
                fatIds.push_back(U32(block.data() + 4 * i));
            difat = U32(block.data() + sector_ - 4);
        }
        // Joined in this order, the FAT sectors form one table in which entry n names the sector
        // that follows sector n.
        for (uint32_t id : fatIds) {
            ReadSector(id, block.data());
            for (uint32_t i = 0; i < sector_ / 4; ++i) fat_.push_back(U32(block.data() + 4 * i));
        }
        // The directory: the Workbook (or Book) stream and the root's mini stream.
        uint32_t rootStart = kEnd, workbookStart = kEnd;
        uint64_t rootSize = 0;
        for (uint32_t dir = U32(head + 0x30); dir != kEnd; dir = Next(dir)) {
            ReadSector(dir, block.data());
            for (uint32_t e = 0; e < sector_ / 128; ++e) {
                const unsigned char* entry = block.data() + 128 * e;
                // The length counts bytes of UTF-16 with the terminator, so "Workbook" has 18. The
                // clamp to 64 keeps the loop inside the name field whatever length the entry
                // claims.
                const uint16_t nameBytes = std::min<uint16_t>(U16(entry + 0x40), 64);
                std::string name;
                for (uint16_t i = 0; i + 1 < nameBytes && entry[i]; i += 2) name += static_cast<char>(entry[i]);
                // Type 5 is the root entry, whose start and size describe the mini stream rather
                // than a stream of its own.
                if (entry[0x42] == 5 && rootStart == kEnd) {
                    rootStart = U32(entry + 0x74);
                    rootSize = U32(entry + 0x78);
                }
                if ((name == "Workbook" || name == "Book") && workbookStart == kEnd) {
                    workbookStart = U32(entry + 0x74);
                    size_ = U32(entry + 0x78);
                }
            }
        }
        if (workbookStart == kEnd) Bad("no Workbook stream");
        next_ = workbookStart;
        // Small streams live in the mini stream, in 64-byte sectors, as
        // the format has it (below the cut-off size).
        if (size_ < U32(head + 0x38)) {
            mini_ = true;
            for (uint32_t id = U32(head + 0x3C); id != kEnd; id = Next(id)) {
                ReadSector(id, block.data());
                for (uint32_t i = 0; i < sector_ / 4; ++i) miniFat_.push_back(U32(block.data() + 4 * i));
            }
            // The chain is kept as a list so that ReadInto can turn an offset in the mini stream
            // straight into a sector id.
            for (uint32_t id = rootStart; id != kEnd && uint64_t{rootChain_.size()} * sector_ < rootSize;
                 id = Next(id))
                rootChain_.push_back(id);
        }
    }

    // Appends the next piece of the stream to `out`; false at its end.
    bool ReadInto(std::vector<unsigned char>& out) {
        // A chain that ends before the declared size ends the stream here without an error.
        if (done_ >= size_ || next_ == kEnd) return false;
        const uint32_t unit = mini_ ? 64 : sector_;
        const size_t old = out.size();
        out.resize(old + unit);
        if (mini_) {
            // Mini sector n lies at n * 64 in the root's stream.
            const uint64_t offset = uint64_t{next_} * 64;
            // With 512-byte sectors, mini sector 20 starts at offset 1280, which is byte 256 of
            // the sector in rootChain_[2]. As 64 divides the sector size, a mini sector never
            // straddles two sectors.
            if (offset / sector_ >= rootChain_.size()) Bad("mini sector outside the mini stream");
            std::vector<unsigned char> block(sector_);
            ReadSector(rootChain_[offset / sector_], block.data());
            std::memcpy(out.data() + old, block.data() + offset % sector_, 64);
            // Values from 0xFFFFFFFA up are marks, not sector ids, and end the chain, as does an
            // id past the table.
            next_ = next_ < miniFat_.size() ? (miniFat_[next_] >= 0xFFFFFFFA ? kEnd : miniFat_[next_]) : kEnd;
        } else {
            ReadSector(next_, out.data() + old);
            next_ = Next(next_);
        }
        // The last sector is usually only partly used. A stream of 5000 bytes in 512-byte sectors
        // takes nine whole ones (4608 bytes) and 392 bytes of the tenth.
        const uint64_t take = std::min<uint64_t>(unit, size_ - done_);
        out.resize(old + take);
        done_ += take;
        // Steps through the mini FAT do not go through Next, so its loop check misses them; this
        // count covers both kinds of stream.
        if (++steps_ > fat_.size() + miniFat_.size() + 1) Bad("a sector chain loops");
        return true;
    }

private:
    static constexpr uint32_t kEnd = 0xFFFFFFFE;
    [[noreturn]] static void Bad(const std::string& what) {
        throw ReadError(Kind::Damaged, "not a readable .xls: " + what);
    }
    // The header takes up the place of one sector, so sector 0 starts at sector_, not at 0. The id
    // is widened first because id + 1 times the size can exceed 32 bits.
    void ReadSector(uint32_t id, unsigned char* to) {
        in_.clear();
        in_.seekg(static_cast<std::streamoff>((uint64_t{id} + 1) * sector_));
        if (!in_.read(reinterpret_cast<char*>(to), sector_)) Bad("sector outside the file");
    }
    // The step count runs over all chains of the file together. Proper chains share no sector, so
    // their total cannot exceed the number of FAT entries; going past it means a chain comes back
    // on itself.
    uint32_t Next(uint32_t id) {
        if (id >= fat_.size()) Bad("sector outside the FAT");
        if (++chainSteps_ > fat_.size()) Bad("a sector chain loops");
        const uint32_t next = fat_[id];
        return next >= 0xFFFFFFFA ? kEnd : next;
    }

    std::ifstream in_;
    uint32_t sector_ = 512;
    std::vector<uint32_t> fat_, miniFat_, rootChain_;
    bool mini_ = false;
    uint32_t next_ = kEnd;
    uint64_t size_ = 0, done_ = 0, steps_ = 0, chainSteps_ = 0;
};

// Walks the records of the Workbook stream and refuses a workbook that
// would make FreeXL hold more cells or shared strings than the limits allow.
void CheckWhatFreeXlWouldHold(const std::string& path, const ReadLimits& limits) {
    CompoundStream stream(path);
    std::vector<unsigned char> buf;
    // Start of the current record in buf; the bytes before it are done with.
    size_t at = 0;
    bool biff8 = true, dimension = false;
    uint64_t cells = 0, maxRow = 0, maxCol = 0;
    bool anyCell = false;
    // Adds an estimate for a sheet that had cells but no DIMENSION: a last row of 9 and last
    // column of 3 count as 11 x 5 = 55 cells. The reset makes a second call harmless, as when an
    // EOF is followed by the next BOF.
    auto endSheet = [&] {
        if (!dimension && anyCell) cells += (maxRow + 2) * (maxCol + 2);
        dimension = anyCell = false;
        maxRow = maxCol = 0;
    };
    while (true) {
        // A record's header and its body may each straddle sectors, so the buffer is filled until
        // the whole piece is there. `r` below points into buf and must not be used after another
        // ReadInto or the erase.
        while (buf.size() - at < 4 && stream.ReadInto(buf)) {
        }
        if (buf.size() - at < 4) break;
        const uint16_t type = U16(&buf[at]);
        const uint16_t length = U16(&buf[at + 2]);
        if (type == 0 && length == 0) break;
        while (buf.size() - at < 4u + length && stream.ReadInto(buf)) {
        }
        if (buf.size() - at < 4u + length) break;
        const unsigned char* r = &buf[at + 4];
        switch (type) {
            case 0x0809:  // BOF: a new substream
                endSheet();
                if (length >= 2) biff8 = U16(r) == 0x0600;
                break;
            case 0x000A:  // EOF
                endSheet();
                break;
            case 0x0200:  // DIMENSION: FreeXL allocates rows x columns
                if (biff8 && length >= 12) {
                    // BIFF8 has 32-bit rows and puts the column end at offset 10; older files use
                    // 16-bit fields throughout. A declared 65536 x 256 adds 16777216 cells, far
                    // past the 2097152 allowed.
                    cells += uint64_t{U32(r + 4)} * U16(r + 10);
                } else if (length >= 8) {
                    cells += uint64_t{U16(r + 2)} * U16(r + 6);
                }
                dimension = true;
                break;
            case 0x00FC:  // SST: its strings
                // The count at offset 4 is of distinct strings; the one before it counts the
                // references to them.
                if (length >= 8 && U32(r + 4) > limits.maxSharedStrings)
                    throw ReadError(Kind::TooLarge, "too many shared strings");
                break;
            case 0x0203: case 0x027E: case 0x00BD: case 0x00FD: case 0x0204:
            case 0x0205: case 0x0006: case 0x0201: case 0x00BE:  // cells: row, column
                if (length >= 4) {
                    anyCell = true;
                    maxRow = std::max<uint64_t>(maxRow, U16(r));
                    maxCol = std::max<uint64_t>(maxCol, U16(r + 2));
                    // These two records hold a run of cells in one row and give the run's last
                    // column in their final two bytes.
                    if (type == 0x00BD || type == 0x00BE) maxCol = std::max<uint64_t>(maxCol, U16(r + length - 2));
                }
                break;
            default:
                break;
        }
        // Checked after every record, so the sum stops growing long before 64 bits could overflow:
        // one DIMENSION adds less than 2 to the 48th.
        if (cells > std::min(kMaxDeclaredCells, limits.maxCells))
            throw ReadError(Kind::TooLarge, "the workbook declares too many cells");
        at += 4u + length;
        // Erasing moves the rest of the buffer down, so it is done once per 64 KB consumed rather
        // than after each record.
        if (at > (64u << 10)) {  // keep the buffer short
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at));
            at = 0;
        }
    }
    // A stream that stops without an EOF record still has a sheet to count, hence the second
    // check.
    endSheet();
    if (cells > std::min(kMaxDeclaredCells, limits.maxCells))
        throw ReadError(Kind::TooLarge, "the workbook declares too many cells");
}

class XlsReader : public WorkbookReader {
public:
    explicit XlsReader(const std::string& path) {
        const int rc = freexl_open(path.c_str(), &handle_);
        if (rc != FREEXL_OK) {
            // The destructor does not run for a constructor that throws, so a handle left by the
            // failed open is closed here.
            if (handle_) freexl_close(handle_);
            handle_ = nullptr;
            throw ReadError(rc == FREEXL_FILE_NOT_FOUND ? Kind::NotWorkbook : Kind::Damaged,
                            "FreeXL cannot open the workbook (" + std::to_string(rc) + ")");
        }
        unsigned int count = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) Fail("sheet count");
        unsigned int password = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED)
            Fail("the workbook is protected by a password");
        for (unsigned short i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (freexl_get_worksheet_name(handle_, i, &name) != FREEXL_OK) Fail("sheet name");
            sheetNames_.push_back(name ? name : "");
            RepairUtf8(sheetNames_.back());
        }
    }
    ~XlsReader() override {
        if (handle_) freexl_close(handle_);
    }

    // The same vector is refilled for each row, so a handler must copy whatever it wants to keep
    // after returning.
    void ReadRows(int sheet, int firstRow, int maxCols, const RowHandler& onRow) override {
        CheckSheet(sheet);
        if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(sheet)) != FREEXL_OK)
            Fail("cannot select the worksheet");
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_worksheet_dimensions(handle_, &rows, &cols) != FREEXL_OK) Fail("worksheet dimensions");
        // A negative maxCols counts as 0, and columns past the sheet's own width are not asked
        // for.
        const int width = std::min<int>(cols, std::max(0, maxCols));
        std::vector<Cell> cells;
        for (unsigned int r = static_cast<unsigned>(std::max(0, firstRow)); r < rows; ++r) {
            cells.clear();
            for (int c = 0; c < width; ++c) {
                FreeXL_CellValue value;
                if (freexl_get_cell_value(handle_, r, static_cast<unsigned short>(c), &value) != FREEXL_OK) continue;
                if (value.type == FREEXL_CELL_NULL) continue;
                // The row grows only as far as its last filled cell: values in columns 0 and 3
                // give four cells, with 1 and 2 left Empty.
                if (static_cast<size_t>(c) >= cells.size()) cells.resize(static_cast<size_t>(c) + 1);
                Fill(value, cells[static_cast<size_t>(c)]);
            }
            if (!onRow(static_cast<int>(r), cells)) return;
        }
    }

private:
    [[noreturn]] void Fail(const std::string& what) { throw ReadError(Kind::Damaged, "FreeXL: " + what); }

    static void Fill(const FreeXL_CellValue& value, Cell& cell) {
        cell = Cell{};
        switch (value.type) {
            case FREEXL_CELL_INT:
                cell.kind = CellKind::Number;
                cell.number = value.value.int_value;
                cell.text = std::to_string(value.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                cell.kind = CellKind::Number;
                cell.number = value.value.double_value;
                cell.text = GeneralNumberText(value.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                cell.kind = CellKind::Text;
                cell.text = value.value.text_value ? value.value.text_value : "";
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
                cell = DateCellOfText(value.value.text_value ? value.value.text_value : "");
                break;
            // A time without a day becomes plain text, with number left at 0, so callers get no
            // serial for it.
            case FREEXL_CELL_TIME:
                cell.kind = CellKind::Text;
                cell.text = value.value.text_value ? value.value.text_value : "";
                break;
            default:
                break;
        }
        // FreeXL hands on what the file's code page converts to, checked or not.
        RepairUtf8(cell.text);
    }

    const void* handle_ = nullptr;
};

}  // namespace

// The check has to come first, since constructing the reader makes FreeXL load the whole workbook.
// The limits are not passed on and play no part after that.
std::unique_ptr<WorkbookReader> OpenXls(const std::string& path, const ReadLimits& limits) {
    CheckWhatFreeXlWouldHold(path, limits);
    return std::make_unique<XlsReader>(path);
}

}  // namespace tavrin::xlsx::detail
