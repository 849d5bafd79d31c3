#!/usr/bin/python3
"""Workbooks for the reader's tests, made by other tools at test time:
openpyxl (.xlsx), xlwt (.xls), and hand-written parts zipped by Python for
what those tools never write (cached formula results, error cells, inline
strings, prefixed namespaces, oversized parts).

make_workbooks.py OUTDIR
"""
import datetime
import os
import sys
import zipfile

import openpyxl
import xlwt
from openpyxl.styles import Alignment

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def kinds_xlsx(path, epoch1904=False):
    wb = openpyxl.Workbook()
    if epoch1904:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "客户"
    rows = [
        ["客户名称", "手机", "金额", "是否", "日期", "时间", "中文日期", "文本日期"],
        ["  张三 ", 13800138000, 3.5, True, datetime.date(2024, 3, 5),
         datetime.datetime(2024, 3, 5, 14, 30, 0), datetime.date(2023, 12, 31), "2024/3/5"],
    ]
    for r in rows:
        ws.append(r)
    ws["E2"].number_format = "yyyy-mm-dd"
    ws["F2"].number_format = "yyyy-mm-dd hh:mm:ss"
    ws["G2"].number_format = 'yyyy"年"m"月"d"日"'
    # A number that only looks like money, and a bare serial without a date format.
    ws["A3"] = "李四"
    ws["C3"] = 45356
    ws["C3"].number_format = "#,##0.00"
    # Missing cells in between, a cell far to the right.
    ws["A5"] = "王五"
    ws["H5"] = "远"
    # A merged range: the value lives in its top-left cell.
    ws["A7"] = "合并"
    ws.merge_cells("A7:C8")
    ws["A7"].alignment = Alignment(horizontal="center")
    # A sheet whose name holds both quote characters, and an empty sheet.
    q = wb.create_sheet("客户'名\"单")
    q["B2"] = "引号"
    wb.create_sheet("空表")
    wb.save(path)


kinds_xlsx(os.path.join(out, "kinds.xlsx"))
kinds_xlsx(os.path.join(out, "kinds1904.xlsx"), epoch1904=True)

# The same cells as .xls (xlwt writes BIFF8).
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("客户")
date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
datetime_style = xlwt.easyxf(num_format_str="YYYY-MM-DD hh:mm:ss")
for c, v in enumerate(["客户名称", "手机", "金额", "是否", "日期", "时间", "中文日期", "文本日期"]):
    ws.write(0, c, v)
ws.write(1, 0, "  张三 ")
ws.write(1, 1, 13800138000)
ws.write(1, 2, 3.5)
ws.write(1, 3, True)
ws.write(1, 4, datetime.date(2024, 3, 5), date_style)
ws.write(1, 5, datetime.datetime(2024, 3, 5, 14, 30, 0), datetime_style)
ws.write(1, 7, "2024/3/5")
ws.write(2, 0, "李四")
ws.write(4, 0, "王五")
ws.write(4, 7, "远")
q = wb.add_sheet("客户'名\"单")
q.write(1, 1, "引号")
wb.save(os.path.join(out, "kinds.xls"))

# Hand-written parts: a prefixed namespace, formulas with cached results,
# error cells, inline and rich strings, rows and cells without references.
NS = 'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
CT = '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' \
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' \
     '<Default Extension="xml" ContentType="application/xml"/></Types>'
RELS = '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' \
       '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" ' \
       'Target="xl/workbook.xml"/></Relationships>'
WB_RELS = '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' \
          '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" ' \
          'Target="/xl/worksheets/data.xml"/>' \
          '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" ' \
          'Target="strings.xml"/></Relationships>'


def package_parts(z, workbook_xml=None):
    """The parts before the sheet: content types, relationships, one workbook."""
    z.writestr("[Content_Types].xml", CT)
    z.writestr("_rels/.rels", RELS)
    z.writestr("xl/workbook.xml", workbook_xml or f'<?xml version="1.0"?><x:workbook {NS}><x:sheets>'
               f'<x:sheet name="数据" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", WB_RELS)


def raw_xlsx(path, sheet_xml, strings_xml=None, sheet_chunks=None):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        package_parts(z)
        if strings_xml is not None:
            z.writestr("xl/strings.xml", strings_xml)
        if sheet_chunks is None:
            z.writestr("xl/worksheets/data.xml", sheet_xml)
        else:
            with z.open("xl/worksheets/data.xml", "w", force_zip64=True) as f:
                for chunk in sheet_chunks:
                    f.write(chunk)


STRINGS = f'<?xml version="1.0"?><x:sst {NS} count="3"><x:si><x:t>共享</x:t></x:si>' \
          '<x:si><x:r><x:t>富</x:t></x:r><x:r><x:rPr><x:b/></x:rPr><x:t xml:space="preserve">文本 </x:t></x:r>' \
          '<x:rPh sb="0" eb="1"><x:t>フ</x:t></x:rPh></x:si><x:si><x:t>&lt;a&amp;b&gt;</x:t></x:si></x:sst>'
SHEET = f'<?xml version="1.0"?><x:worksheet {NS}><x:dimension ref="A1:Z9"/><x:sheetData>' \
        '<x:row><x:c t="s"><x:v>0</x:v></x:c><x:c t="s"><x:v>1</x:v></x:c><x:c t="s"><x:v>2</x:v></x:c></x:row>' \
        '<x:row r="3"><x:c r="A3"><x:f>1+2</x:f><x:v>3</x:v></x:c>' \
        '<x:c r="B3" t="str"><x:f>"a"&amp;"b"</x:f><x:v>ab</x:v></x:c>' \
        '<x:c r="C3"><x:f>NOW()</x:f></x:c>' \
        '<x:c r="D3" t="e"><x:f>1/0</x:f><x:v>#DIV/0!</x:v></x:c>' \
        '<x:c r="E3" t="e"><x:v>#N/A</x:v></x:c>' \
        '<x:c r="F3" t="inlineStr"><x:is><x:t>内联</x:t></x:is></x:c>' \
        '<x:c r="G3" t="b"><x:v>0</x:v></x:c>' \
        '<x:c r="H3" t="d"><x:v>2024-02-29T08:00:00</x:v></x:c>' \
        '<x:c r="I3" t="s"><x:v>99</x:v></x:c></x:row>' \
        '<x:row r="4"><x:c r="B4" s="0"/></x:row>' \
        '</x:sheetData><x:mergeCells count="0"/></x:worksheet>'
raw_xlsx(os.path.join(out, "raw.xlsx"), SHEET, STRINGS)

# A million rows without a value (styled blanks) below one row of data.
HEAD = f'<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">' \
       '<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>唯一</t></is></c></row>'


def million_rows():
    yield HEAD.encode()
    block = []
    for r in range(2, 1048577):
        block.append(f'<row r="{r}"><c r="A{r}" s="1"/></row>')
        if len(block) == 20000:
            yield "".join(block).encode()
            block = []
    yield "".join(block).encode()
    yield b"</sheetData></worksheet>"


raw_xlsx(os.path.join(out, "million.xlsx"), None, sheet_chunks=million_rows())


# 2 MB of rows, for a reader limited to 1 MB per part.
def two_megabytes():
    yield HEAD.encode()
    row = 2
    size = 0
    while size < 2 << 20:
        chunk = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(row, row + 1000))
        row += 1000
        size += len(chunk)
        yield chunk.encode()
    yield b"</sheetData></worksheet>"


raw_xlsx(os.path.join(out, "twomb.xlsx"), None, sheet_chunks=two_megabytes())


# A zip bomb: a few hundred kilobytes that unpack to 300 MB in one part.
def bomb():
    yield HEAD.encode()
    blank = b" " * (1 << 20)
    for _ in range(300):
        yield blank
    yield b"</sheetData></worksheet>"


raw_xlsx(os.path.join(out, "bomb.xlsx"), None, sheet_chunks=bomb())

# Not workbooks: text, a zip without a workbook, a truncated xlsx.
with open(os.path.join(out, "text.xlsx"), "w") as f:
    f.write("客户名称,手机\n张三,138\n")
with zipfile.ZipFile(os.path.join(out, "other.xlsx"), "w") as z:
    z.writestr("readme.txt", "hello")
with open(os.path.join(out, "kinds.xlsx"), "rb") as f:
    data = f.read()
with open(os.path.join(out, "truncated.xlsx"), "wb") as f:
    f.write(data[: len(data) // 2])


# ---- hostile workbooks: each small on disk, each aimed at one cost ----------
def hostile(name, sheet_chunks, strings_chunks=None, workbook_xml=None):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        package_parts(z, workbook_xml)
        for part, chunks in (("xl/worksheets/data.xml", sheet_chunks), ("xl/strings.xml", strings_chunks)):
            if chunks is None:
                continue
            with z.open(part, "w", force_zip64=True) as f:
                for chunk in chunks:
                    f.write(chunk.encode() if isinstance(chunk, str) else chunk)


SHEET_HEAD = f'<?xml version="1.0"?><x:worksheet {NS}><x:sheetData>'
SHEET_TAIL = '</x:sheetData></x:worksheet>'
STRINGS_HEAD = f'<?xml version="1.0"?><x:sst {NS}>'


def one_row(cells):
    return [SHEET_HEAD, '<x:row r="1">', cells, '</x:row>', SHEET_TAIL]


def nested_runs(depth):
    return "<x:r>" * depth + "<x:t>x</x:t>" + "</x:r>" * depth


# Runs nested deeper than any stack, in an inline string and in a shared one.
hostile("deep-inline.xlsx", one_row('<x:c r="A1" t="inlineStr"><x:is>' + nested_runs(160000) + '</x:is></x:c>'))
hostile("deep-shared.xlsx", one_row('<x:c r="A1" t="s"><x:v>0</x:v></x:c>'),
        [STRINGS_HEAD, "<x:si>", nested_runs(160000), "</x:si></x:sst>"])
hostile("deep-toolong.xlsx", one_row('<x:c r="A1" t="inlineStr"><x:is>' + nested_runs(300000) + '</x:is></x:c>'))


def repeat(piece, count, head, tail, block=100000):
    yield head
    for start in range(0, count, block):
        yield piece * min(block, count - start)
    yield tail


# Five million empty shared strings (a few hundred kilobytes zipped).
hostile("many-strings.xlsx", one_row('<x:c r="A1" t="s"><x:v>0</x:v></x:c>'),
        repeat("<x:si/>", 5000000, STRINGS_HEAD, "</x:sst>"))
# 40 MB of shared-string text in 1 MB strings.
hostile("long-strings.xlsx", one_row('<x:c r="A1" t="s"><x:v>0</x:v></x:c>'),
        repeat("<x:si><x:t>" + "a" * (1 << 20) + "</x:t></x:si>", 40, STRINGS_HEAD, "</x:sst>", block=1))
# Six million empty cells in rows of a thousand.
hostile("many-cells.xlsx",
        repeat('<x:row>' + '<x:c/>' * 1000 + '</x:row>', 6000, SHEET_HEAD, SHEET_TAIL, block=100))
# One row of a million empty cells: longer than a row may be.
hostile("wide-row.xlsx", one_row('<x:c/>' * 1000000))
# A workbook part far beyond what one may hold.
hostile("big-workbook.xlsx", one_row(""), workbook_xml=f'<?xml version="1.0"?><x:workbook {NS}><x:sheets>'
        + '<x:sheet name="s" sheetId="1" r:id="rId1"/>' * 200000 + '</x:sheets></x:workbook>')
# Character references and bytes that are no character.
BAD_TEXT = "a&#xD800;b&#xDFFF;c&#x110000;d"
hostile("bad-chars.xlsx",
        [SHEET_HEAD, '<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c>',
         f'<x:c r="B1" t="inlineStr"><x:is><x:t>{BAD_TEXT}</x:t></x:is></x:c>',
         b'<x:c r="C1" t="inlineStr"><x:is><x:t>e\xff\xc0f\xed\xa0\x80g</x:t></x:is></x:c>',
         '<x:c r="D1" t="str"><x:v>h&#0;i</x:v></x:c></x:row>', SHEET_TAIL],
        [STRINGS_HEAD, f"<x:si><x:t>{BAD_TEXT}</x:t></x:si></x:sst>"],
        workbook_xml=f'<?xml version="1.0"?><x:workbook {NS}><x:sheets>'
        '<x:sheet name="表&#xD800;" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>')


# Zip entries whose announced sizes lie: the sheet's real size is large,
# the central directory and local header say 100 bytes, or 4 GB.
def lying_size(name, announced):
    path = os.path.join(out, name)
    body = SHEET_HEAD + '<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c></x:row>' + " " * (300 << 20) + SHEET_TAIL
    raw_xlsx(path, body)
    del body
    data = bytearray(open(path, "rb").read())
    entry = b"xl/worksheets/data.xml"
    size = announced.to_bytes(4, "little")
    at = 0
    while True:  # every header naming the sheet: local (size at 22) and central (at 24)
        at = data.find(entry, at)
        if at < 0:
            break
        if data[at - 30:at - 26] == b"PK\x03\x04":
            data[at - 30 + 22:at - 30 + 26] = size
        elif data[at - 46:at - 42] == b"PK\x01\x02":
            data[at - 46 + 24:at - 46 + 28] = size
        at += len(entry)
    open(path, "wb").write(bytes(data))


lying_size("liar-small.xlsx", 100)
lying_size("liar-large.xlsx", 0xFFFFFFF0)


# .xls files whose records make FreeXL allocate: every sheet declared as
# 65536 x 256 cells, and a shared-string table of five million strings.
def patched_xls(name, patch):
    with open(os.path.join(out, "kinds.xls"), "rb") as f:
        data = bytearray(f.read())
    patch(data)
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes(data))


def huge_dimensions(data):
    at = data.find(b"\x00\x02\x0e\x00")
    while at >= 0:
        data[at + 8:at + 12] = (65536).to_bytes(4, "little")
        data[at + 14:at + 16] = (256).to_bytes(2, "little")
        at = data.find(b"\x00\x02\x0e\x00", at + 4)


def huge_sst(data):
    at = data.find(b"\xfc\x00")
    data[at + 8:at + 12] = (5000000).to_bytes(4, "little")


patched_xls("dimension.xls", huge_dimensions)
patched_xls("sst.xls", huge_sst)
