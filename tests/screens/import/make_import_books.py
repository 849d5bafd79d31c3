#!/usr/bin/python3
"""Workbooks for the import dialog's tests, made at test time by openpyxl
(.xlsx) and xlwt (.xls).

make_import_books.py OUTDIR
"""
import datetime
import os
import sys

import openpyxl
import xlwt

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

HEAD = ["客户名称", "手机", "备用手机", "固定电话", "客户分类", "签约日期", "备注"]
ROWS = [
    ["张三", "13800000001", "", "010-1", "vip客户", datetime.date(2024, 3, 5), "x"],
    ["张三", "13800000002", "13800000003", "010-2", "", None, ""],
    [" 张三 ", "13800000001", "", "", "", None, ""],
    ["", "13999999999", "", "", "", None, "no name"],
    ["李四", "", "13900000009", "", "不存在的分类", "2024/4/1", ""],
    ["王五", "13700000007", "13700000007", "", "", "", ""],
    ["老客户", "13600000006", "", "", "", None, ""],
]


def book(path, sheets):
    wb = openpyxl.Workbook()
    first = True
    for title, rows in sheets:
        ws = wb.active if first else wb.create_sheet()
        first = False
        ws.title = title
        for r in rows:
            ws.append(r)
        for row in ws.iter_rows():
            for cell in row:
                if isinstance(cell.value, (datetime.date, datetime.datetime)):
                    cell.number_format = "yyyy-mm-dd"
    wb.save(path)


book(os.path.join(out, "customers.xlsx"), [("客户名单", [HEAD] + ROWS), ("第二页", [["x"]])])
book(os.path.join(out, "other.xlsx"), [("另一个", [HEAD, ["新客户", "13500000005"]])])
book(os.path.join(out, "headeronly.xlsx"), [("表", [HEAD])])
book(os.path.join(out, "nomatch.xlsx"), [("表", [["名字", "电话"], ["某人", "1"]])])
book(os.path.join(out, "long.xlsx"), [("表", [HEAD, ["短", "1"], ["长" * 201, "2"]])])
book(os.path.join(out, "boom.xlsx"),
     [("表", [HEAD] + [["BOOM" if i == 1400 else "客户%d" % i, "1"] for i in range(1500)])])

# Dates kept as day counts (a text column, a number), and cells that are no
# date or no code: more of them than the summary names.
DATES = [HEAD,
         ["甲", "1", "", "", "", "45366", ""],
         ["乙", "2", "", "", "VIP客户", 45367, ""],
         ["丙", "3", "", "", "7", "明天", ""],
         ["", "4", "", "", "", "不算", ""],
         ["丁", "5", "", "", "普通客户", "2024-13-01", ""]]
DATES += [["戊%d" % i, str(6 + i), "", "", "", "下周%d" % i, ""] for i in range(4)]
book(os.path.join(out, "dates.xlsx"), [("表", DATES)])


# Five million empty shared strings: the reader refuses the workbook.
def strings_bomb(path):
    import zipfile
    book(path, [("表", [HEAD, ["张三", "1"]])])
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            if name != "xl/sharedStrings.xml":
                z.writestr(name, data)
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            f.write(b'<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">')
            f.write(b"<si><t>\xe5\xae\xa2\xe6\x88\xb7\xe5\x90\x8d\xe7\xa7\xb0</t></si>")
            for _ in range(50):
                f.write(b"<si/>" * 100000)
            f.write(b"</sst>")


strings_bomb(os.path.join(out, "stringsbomb.xlsx"))

wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("客户名单")
date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
for r, row in enumerate([HEAD] + ROWS):
    for c, v in enumerate(row):
        if v is None:
            continue
        ws.write(r, c, v, date_style) if isinstance(v, datetime.date) else ws.write(r, c, v)
wb.save(os.path.join(out, "customers.xls"))

with open(os.path.join(out, "text.xlsx"), "w") as f:
    f.write("客户名称,手机\n张三,138\n")
