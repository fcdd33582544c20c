// Tests that listen to the private cluster's server messages (NOTIFY pellane):
// a session on one database, and the payloads that arrive.
#pragma once

#include <libpq-fe.h>
#include <sys/select.h>

#include <QStringList>

#include "PgTestCluster.h"

// A session of the test on a database of the cluster, listening.
inline PGconn* ListenToServerMessages(const QString& database) {
  PGconn* conn = PQconnectdb(TPgTestCluster::Instance().ConnectionInfo(database).constData());
  PQclear(PQexec(conn, "LISTEN pellane"));
  return conn;
}

// The payloads that arrive within ten seconds, until Count came.
inline QStringList ServerMessages(PGconn* conn, int count) {
  QStringList payloads;
  for (int round = 0; round < 100 && payloads.size() < count; ++round) {
    PQconsumeInput(conn);
    while (PGnotify* n = PQnotifies(conn)) {
      payloads << QString::fromUtf8(n->extra);
      PQfreemem(n);
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(PQsocket(conn), &fds);
    timeval wait{0, 100000};
    select(PQsocket(conn) + 1, &fds, nullptr, nullptr, &wait);
  }
  return payloads;
}
