"""Prints what openpyxl reads from a workbook, as JSON: sheet names, every
cell of the used range of the first sheet (value, data type, font) and the
column widths in Excel's character units."""
import json
import sys

import openpyxl


def main(path):
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    rows = []
    for row in ws.iter_rows():
        cells = []
        for c in row:
            cells.append({
                "v": c.value,
                "t": c.data_type,
                "b": bool(c.font.b),
                "f": c.font.name,
                "z": c.font.sz,
            })
        rows.append(cells)
    widths = {}
    for dim in ws.column_dimensions.values():
        if dim.min is None:
            continue
        for col in range(dim.min, dim.max + 1):
            widths[str(col - 1)] = dim.width
    json.dump({"sheets": wb.sheetnames, "rows": rows, "widths": widths}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
