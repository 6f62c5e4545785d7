-- The nine tables of qorvel.sqlite3. Every insert of the suite names no columns, so the
-- column order and count of each table are part of the file format. Declared types:
-- TEXT keeps codes and dates comparing as texts; REAL and INTEGER are used only where
-- values are multiplied, summed or compared as numbers.

CREATE TABLE IF NOT EXISTS En (
  yymm TEXT, yymmkbn TEXT, scode TEXT, dscode TEXT, taiymd TEXT, nyuymd TEXT, dkbn TEXT,
  jno TEXT, tencode TEXT, rdcode TEXT, kaisyaku TEXT, meisyou TEXT, tensu TEXT,
  yakuzairyou TEXT, zairyouryou TEXT, yenten TEXT, kaisu TEXT, hno TEXT, rdscode TEXT,
  jisymd TEXT, rdsnk TEXT, snk TEXT, drcode TEXT, byotocode TEXT, byotokbn TEXT,
  ngkbn TEXT, stype TEXT
);

CREATE TABLE IF NOT EXISTS Eg (
  yymm TEXT, yymmkbn TEXT, scode TEXT, dscode TEXT, birthday TEXT, gairaiymd TEXT, dkbn TEXT,
  jno TEXT, tencode TEXT, rdcode TEXT, kaisyaku TEXT, meisyou TEXT, tensu TEXT,
  yakuzairyou TEXT, zairyouryou TEXT, yenten TEXT, kaisu TEXT, hno TEXT, rdscode TEXT,
  jisymd TEXT, rdsnk TEXT, snk TEXT, drcode TEXT, byotocode TEXT, byotokbn TEXT,
  ngkbn TEXT, stype TEXT
);

CREATE TABLE IF NOT EXISTS Fn (
  yymm TEXT, yymmkbn TEXT, scode TEXT, dscode TEXT, taiymd TEXT, nyuymd TEXT, dkbn TEXT,
  jno TEXT, kmno TEXT, tencode TEXT, rdcode TEXT, kaisyaku TEXT, meisyou TEXT,
  shiyouryou TEXT, tani TEXT, kmtensu TEXT, kmyakuzairyou TEXT, kmzairyoryou TEXT,
  yenten TEXT, jistensu TEXT, kmkjyouhou TEXT
);

CREATE TABLE IF NOT EXISTS Fg (
  yymm TEXT, yymmkbn TEXT, scode TEXT, dscode TEXT, birthday TEXT, gairaiymd TEXT, dkbn TEXT,
  jno TEXT, kmno TEXT, tencode TEXT, rdcode TEXT, kaisyaku TEXT, meisyou TEXT,
  shiyouryou TEXT, tani TEXT, kmtensu TEXT, kmyakuzairyou TEXT, kmzairyouryou TEXT,
  yenten TEXT, jistensu TEXT, kmkjyouhou TEXT
);

CREATE TABLE IF NOT EXISTS EFn (
  yymm TEXT, yymmkbn TEXT, scode TEXT, dscode TEXT, taiymd TEXT, nyuymd TEXT, dkbn TEXT,
  jno TEXT, kmno TEXT, tencode TEXT, rdcode TEXT, meisyou TEXT, jisymd TEXT,
  shiyouryou REAL
);

CREATE TABLE IF NOT EXISTS EFg (
  yymm TEXT, yymmkbn TEXT, scode TEXT, dscode TEXT, birthday TEXT, gairaiymd TEXT, dkbn TEXT,
  jno TEXT, tencode TEXT, rdcode TEXT, meisyou TEXT, jisymd TEXT, shiyouryou REAL
);

CREATE TABLE IF NOT EXISTS kyak (
  ymd TEXT, code TEXT, seibunmei TEXT, hinmei TEXT, flg TEXT, bikou1 TEXT, bikou2 TEXT,
  bikou3 TEXT, bikou4 TEXT
);

CREATE TABLE IF NOT EXISTS yak (
  ymd TEXT, yjcode TEXT, name TEXT, yakcode TEXT
);

CREATE TABLE IF NOT EXISTS ms_yak (
  yjcode TEXT NOT NULL PRIMARY KEY, keisu REAL, jyogaiflg INTEGER
);

-- Indexes for the lookups that dominate running time. The act key finds the E row of
-- an F row; it also carries the two values the derivation reads from that row, so the
-- lookup never visits the table. The visit key finds the act rows of an outpatient
-- visit; the month slice of the other tables is what the deletions and the derivation read.
-- The month index of Fg gives its month slice's first and last rowid in two lookups, as
-- those of the usage tables do: the calculator checks its copy of a month by them.
CREATE INDEX IF NOT EXISTS En_act ON En (yymm, yymmkbn, scode, dscode, taiymd, nyuymd, dkbn, jno, jisymd, kaisu);
CREATE INDEX IF NOT EXISTS Eg_act ON Eg (yymm, yymmkbn, scode, dscode, birthday, gairaiymd, dkbn, jno, jisymd, kaisu);
CREATE INDEX IF NOT EXISTS Fg_visit ON Fg (yymm, yymmkbn, scode, dscode, birthday, gairaiymd);
CREATE INDEX IF NOT EXISTS Fn_month ON Fn (yymm, yymmkbn);
CREATE INDEX IF NOT EXISTS Fg_month ON Fg (yymm, yymmkbn);
CREATE INDEX IF NOT EXISTS EFn_month ON EFn (yymm, yymmkbn);
CREATE INDEX IF NOT EXISTS EFg_month ON EFg (yymm, yymmkbn);
CREATE INDEX IF NOT EXISTS yak_list ON yak (ymd, yjcode);
CREATE INDEX IF NOT EXISTS kyak_edition ON kyak (code, ymd);
CREATE INDEX IF NOT EXISTS kyak_date ON kyak (ymd);
-- The ratio statement's category tests read flg and bikou4 from this index alone; without
-- it the planner scans a whole edition through kyak_date for every usage row.
CREATE INDEX IF NOT EXISTS kyak_class ON kyak (code, ymd, flg, bikou4);
