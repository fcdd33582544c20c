// Operation labels of the database layer and their Czech texts.
//
// Every failing table, query and engine operation is reported with a label
// ("Open", "Post", "OpenEngine", ...). OperationToText gives the label's display
// text for technical reports (an unknown label is shown unchanged);
// OperationMessage the user text of a table operation (empty for most labels).
#pragma once

#include <QString>

namespace PellEngineConstants {

QString OperationToText(const QString& operation);
// Table operations: the user text filled with the table and profile names.
QString OperationMessage(const QString& operation, const QString& tableName, const QString& profilName);
// Query operations: "Open" and "ExecSQL" quote the statement.
QString QueryOperationMessage(const QString& operation, const QString& sqlText);
// Engine operations: "OpenEngine" has a user text.
QString EngineOperationMessage(const QString& operation);

}  // namespace PellEngineConstants
