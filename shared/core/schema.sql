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

-- The pharmacy's settings that travel with its data (the hospital's name on the report,
-- who approves it), by name. A file made before it has none: every setting is empty.
CREATE TABLE IF NOT EXISTS setting (
  name TEXT NOT NULL PRIMARY KEY, value TEXT
);

-- The names of the codes the calculator's breakdown groups by (kind: department, ward or
-- doctor), read from the pharmacy's names files. A file made before it has none.
CREATE TABLE IF NOT EXISTS groupname (
  kind TEXT NOT NULL, code TEXT NOT NULL, name TEXT, PRIMARY KEY (kind, code)
);

-- The months the pharmacy committee has closed (approved), by month slice: the conditions
-- they were closed under, when, and what the figures were made with (the drug list, the
-- ministry's editions, the master's settings and the slice's row counts), so that a later
-- run can say what has changed since. A file made before them has none.
CREATE TABLE IF NOT EXISTS closedmonth (
  yymm TEXT NOT NULL, yymmkbn TEXT NOT NULL, gaimode INTEGER NOT NULL, gaitext TEXT NOT NULL,
  nyumode INTEGER NOT NULL, nyutext TEXT NOT NULL, closedat TEXT NOT NULL, druglist TEXT NOT NULL,
  editions INTEGER NOT NULL, newestedition TEXT NOT NULL, coefficients INTEGER NOT NULL,
  exclusions INTEGER NOT NULL, digest TEXT NOT NULL, fgrows INTEGER NOT NULL, efgrows INTEGER NOT NULL,
  efnrows INTEGER NOT NULL, enrows INTEGER NOT NULL, egrows INTEGER NOT NULL,
  PRIMARY KEY (yymm, yymmkbn)
);

-- A closed month's five category rows as the calculator gave them (position 0 to 4).
CREATE TABLE IF NOT EXISTS closedrow (
  yymm TEXT NOT NULL, yymmkbn TEXT NOT NULL, position INTEGER NOT NULL, flg TEXT NOT NULL,
  gai REAL, nyu REAL, goukei REAL, PRIMARY KEY (yymm, yymmkbn, position)
);

-- A closed month's breakdown: per kind (0 department, 1 ward, 2 doctor) and group (code NULL
-- for the rows without one), the five category rows; seq keeps the breakdown's order.
CREATE TABLE IF NOT EXISTS closedgroup (
  yymm TEXT NOT NULL, yymmkbn TEXT NOT NULL, kind INTEGER NOT NULL, seq INTEGER NOT NULL, code TEXT,
  name TEXT NOT NULL, position INTEGER NOT NULL, flg TEXT NOT NULL, gai REAL, nyu REAL, goukei REAL,
  PRIMARY KEY (yymm, yymmkbn, kind, seq, position)
);

-- A closed month's seal: a checksum over everything kept of it (its closedmonth, closedrow
-- and closedgroup rows, and the digests beside it), so that a record changed since is
-- shown as damaged, never as the approved figures; and digests of the month's rows as the
-- closing read them (its usage copy's act rows, outpatient and inpatient usage rows), so
-- that rows changed since are named even where their counts are the same. Sixteen hex
-- digits each. A month closed before seals has none.
CREATE TABLE IF NOT EXISTS closedseal (
  yymm TEXT NOT NULL, yymmkbn TEXT NOT NULL, actsdigest TEXT NOT NULL, gaidigest TEXT NOT NULL,
  nyudigest TEXT NOT NULL, seal TEXT NOT NULL, PRIMARY KEY (yymm, yymmkbn)
);

-- Indexes for the lookups that dominate running time. The act key finds the E row of
-- an F row; it also carries the two values the derivation reads from that row, so the
-- lookup never visits the table. The visit key finds the act rows of an outpatient
-- visit; the month slice of the other tables is what the deletions and the derivation read.
-- The month index of Fg gives its month slice's first and last rowid in two lookups, as
-- those of the usage tables do: the usage copy's writer reads a slice by its rowid span.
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

-- The usage copy: what the calculator reads of a month (Fg, EFg, EFn, and the groups of
-- the usage rows' act rows in En and Eg), kept in a compact form beside the tables and
-- written by the import's derivation (see copyformat.h). Its
-- tables are derived data: a file whose copy tables have another shape gets them anew,
-- empty, and the next import writes the copies again. Their primary keys are their index.
-- A piece's records come last in its row: its checksum is then read without its bytes.
-- The widths of a part's records follow from its head's lists and counts. A head holds
-- the checksum of its names beside its own: everything a copy is read from is checked.
CREATE TABLE IF NOT EXISTS usagecopy_part (
  yymm TEXT, yymmkbn TEXT, part INTEGER, pieces INTEGER, piece_records INTEGER,
  records INTEGER, codes BLOB, days BLOB, quantities BLOB, groups BLOB, visits INTEGER,
  names INTEGER, checksum INTEGER, names_checksum INTEGER, PRIMARY KEY (yymm, yymmkbn, part)
);

CREATE TABLE IF NOT EXISTS usagecopy_piece (
  yymm TEXT, yymmkbn TEXT, part INTEGER, piece INTEGER, checksum INTEGER, records BLOB,
  PRIMARY KEY (yymm, yymmkbn, part, piece)
);

-- Without rowid: every reading takes a month's names in the order of their key (their
-- checksum, the conditions' statements), so they are stored in that order and read as one
-- range of the tree, not looked up one by one through an index.
CREATE TABLE IF NOT EXISTS usagecopy_name (
  yymm TEXT NOT NULL, yymmkbn TEXT NOT NULL, part INTEGER NOT NULL, id INTEGER NOT NULL, meisyou TEXT, tencode TEXT,
  PRIMARY KEY (yymm, yymmkbn, part, id)
) WITHOUT ROWID;

-- Whatever changes a row of Fg, EFg or EFn, or of the act rows En and Eg (whose
-- departments, wards and doctors are the copy's groups), through any client, drops the
-- copy of the month the row belonged to and of the month it belongs to now: a month's copy is never
-- read stale. A row inserted in the place of another (INSERT OR REPLACE on a rowid) drops
-- that row's month too. Inserting a month into usagecopy_stale drops its copy. The
-- suite's own connections switch triggers off and keep the copies themselves, in the
-- transaction that changes the rows. Where any of these objects is found missing or
-- changed (a table of the nine dropped and made again loses its triggers), every copy is
-- dropped with them before they are made again.
CREATE VIEW IF NOT EXISTS usagecopy_stale (yymm, yymmkbn) AS SELECT NULL, NULL WHERE 0;

CREATE TRIGGER IF NOT EXISTS usagecopy_drop INSTEAD OF INSERT ON usagecopy_stale BEGIN
  DELETE FROM usagecopy_part WHERE yymm = NEW.yymm AND yymmkbn = NEW.yymmkbn;
  DELETE FROM usagecopy_piece WHERE yymm = NEW.yymm AND yymmkbn = NEW.yymmkbn;
  DELETE FROM usagecopy_name WHERE yymm = NEW.yymm AND yymmkbn = NEW.yymmkbn;
END;

CREATE TRIGGER IF NOT EXISTS Fg_copy_insert BEFORE INSERT ON Fg BEGIN
  INSERT INTO usagecopy_stale SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM Fg WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS Fg_copy_update BEFORE UPDATE ON Fg BEGIN
  INSERT INTO usagecopy_stale SELECT OLD.yymm, OLD.yymmkbn UNION ALL SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM Fg WHERE rowid = NEW.rowid AND NEW.rowid <> OLD.rowid;
END;

CREATE TRIGGER IF NOT EXISTS Fg_copy_delete AFTER DELETE ON Fg BEGIN
  INSERT INTO usagecopy_stale VALUES (OLD.yymm, OLD.yymmkbn);
END;

CREATE TRIGGER IF NOT EXISTS EFg_copy_insert BEFORE INSERT ON EFg BEGIN
  INSERT INTO usagecopy_stale SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM EFg WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS EFg_copy_update BEFORE UPDATE ON EFg BEGIN
  INSERT INTO usagecopy_stale SELECT OLD.yymm, OLD.yymmkbn UNION ALL SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM EFg WHERE rowid = NEW.rowid AND NEW.rowid <> OLD.rowid;
END;

CREATE TRIGGER IF NOT EXISTS EFg_copy_delete AFTER DELETE ON EFg BEGIN
  INSERT INTO usagecopy_stale VALUES (OLD.yymm, OLD.yymmkbn);
END;

CREATE TRIGGER IF NOT EXISTS EFn_copy_insert BEFORE INSERT ON EFn BEGIN
  INSERT INTO usagecopy_stale SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM EFn WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS EFn_copy_update BEFORE UPDATE ON EFn BEGIN
  INSERT INTO usagecopy_stale SELECT OLD.yymm, OLD.yymmkbn UNION ALL SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM EFn WHERE rowid = NEW.rowid AND NEW.rowid <> OLD.rowid;
END;

CREATE TRIGGER IF NOT EXISTS EFn_copy_delete AFTER DELETE ON EFn BEGIN
  INSERT INTO usagecopy_stale VALUES (OLD.yymm, OLD.yymmkbn);
END;

CREATE TRIGGER IF NOT EXISTS En_copy_insert BEFORE INSERT ON En BEGIN
  INSERT INTO usagecopy_stale SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM En WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS En_copy_update BEFORE UPDATE ON En BEGIN
  INSERT INTO usagecopy_stale SELECT OLD.yymm, OLD.yymmkbn UNION ALL SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM En WHERE rowid = NEW.rowid AND NEW.rowid <> OLD.rowid;
END;

CREATE TRIGGER IF NOT EXISTS En_copy_delete AFTER DELETE ON En BEGIN
  INSERT INTO usagecopy_stale VALUES (OLD.yymm, OLD.yymmkbn);
END;

CREATE TRIGGER IF NOT EXISTS Eg_copy_insert BEFORE INSERT ON Eg BEGIN
  INSERT INTO usagecopy_stale SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM Eg WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS Eg_copy_update BEFORE UPDATE ON Eg BEGIN
  INSERT INTO usagecopy_stale SELECT OLD.yymm, OLD.yymmkbn UNION ALL SELECT NEW.yymm, NEW.yymmkbn
    UNION ALL SELECT yymm, yymmkbn FROM Eg WHERE rowid = NEW.rowid AND NEW.rowid <> OLD.rowid;
END;

CREATE TRIGGER IF NOT EXISTS Eg_copy_delete AFTER DELETE ON Eg BEGIN
  INSERT INTO usagecopy_stale VALUES (OLD.yymm, OLD.yymmkbn);
END;
