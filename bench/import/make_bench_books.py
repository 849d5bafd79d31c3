#!/usr/bin/python3
"""The import bench's workbooks: ROWS rows of ten columns, one in twenty a
repeated name, as .xlsx (openpyxl, write-only) and .xls (xlwt).

make_bench_books.py OUTDIR ROWS
"""
import datetime
import os
import sys

import openpyxl
import xlwt

out, rows = sys.argv[1], int(sys.argv[2])
os.makedirs(out, exist_ok=True)
HEAD = ["客户名称", "联系人", "手机", "备用手机", "其他手机", "固定电话", "其他电话", "客户分类", "行业类别", "签约日期"]


def row(i):
    name = "客户%07d有限公司" % (i - 1 if i % 20 == 0 else i)
    return [name, "联系人%d" % (i % 500), "138%08d" % i, "139%08d" % i if i % 3 == 0 else "", "",
            "0571-%07d" % i, "", "大客户" if i % 2 else "小客户", "行业%d" % (i % 7),
            datetime.date(2020 + i % 5, i % 12 + 1, i % 28 + 1)]


wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("客户")
ws.append(HEAD)
for i in range(1, rows + 1):
    ws.append(row(i))
wb.save(os.path.join(out, "bench.xlsx"))

wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("客户")
date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
for c, v in enumerate(HEAD):
    ws.write(0, c, v)
for i in range(1, rows + 1):
    for c, v in enumerate(row(i)):
        if isinstance(v, datetime.date):
            ws.write(i, c, v, date_style)
        elif v != "":
            ws.write(i, c, v)
wb.save(os.path.join(out, "bench.xls"))
