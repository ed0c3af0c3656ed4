// The search options and the last grid, kept between runs beside the recent files.
#pragma once

class CKorvaneDoc;

// Takes the kept options, and the kept grid when `grid` (the grid is rebuilt, which
// replaces the transform). Values that are missing or out of range are left alone.
void LoadSearchSettings(CKorvaneDoc& doc, bool grid);
// Keeps the document's options and its grid's levels for the next run.
void SaveSearchSettings(const CKorvaneDoc& doc);
