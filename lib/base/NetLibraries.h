// The process-wide set-up of libcurl and GMime.
//
// Both libraries want one global initialisation before their first handle or message;
// every unit that speaks SMTP, POP3, FTP or IMAP or parses mail calls this first. It
// is safe from any thread and does the work once per process.
#pragma once

void InitNetLibraries();
