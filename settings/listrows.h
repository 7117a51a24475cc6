#pragma once
// The rows of the upload server list and of the extra SIP identities: five fields joined by
// commas, without quoting. A field that holds a comma is written as "%%" followed by the field
// with '%' and ',' percent-encoded, so that it survives a round trip while older readers see one
// plain field; rows without commas keep exactly the plain form.

#include <QString>
#include <QStringList>

// The fields of a row, decoded, as many as the row holds (empty fields kept).
QStringList splitListRow(const QString& row);
// The row of the fields; a field with a comma is encoded.
QString joinListRow(const QStringList& fields);

// One further upload server: name, address, directory, user, password.
struct UploadServerEntry {
    QString name, address, directory, user, password;

    static UploadServerEntry fromRow(const QString& row);
    QString row() const;
};

// One extra SIP identity: name, SIP server, display name, user, password.
struct ExtraIdentityRow {
    QString name, server, displayName, user, password;

    static ExtraIdentityRow fromRow(const QString& row);
    QString row() const;
    // The identity takes part when its server is set; a row of fewer than two fields never does.
    static bool isActive(const QString& row);
};
