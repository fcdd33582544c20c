-- Slova fulltextového indexu (poznámky)
CREATE TABLE "NWORDS" (
  "CW" INTEGER NOT NULL,
  "STRING" VARCHAR(25),
  PRIMARY KEY ("CW")
);
CREATE INDEX "iSTRING" ON "NWORDS" ("STRING");
