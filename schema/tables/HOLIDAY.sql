-- Svátky a dny pracovního volna
CREATE TABLE "HOLIDAY" (
  "DATE" DATE NOT NULL,
  "NAME" VARCHAR(60),
  PRIMARY KEY ("DATE")
);
