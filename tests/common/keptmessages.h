#pragma once
// Keeps the texts of the Qt messages of one type while it lives, and passes every message on
// to the handler that was installed before it. One at a time.

#include <QStringList>
#include <QtGlobal>

class KeptMessages
{
public:
    explicit KeptMessages(QtMsgType type)
        : m_type(type)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&KeptMessages::handle);
    }
    ~KeptMessages()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    KeptMessages(const KeptMessages&) = delete;
    KeptMessages& operator=(const KeptMessages&) = delete;

    QStringList texts;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        KeptMessages* k = s_current;
        if (!k)
            return;
        if (type == k->m_type)
            k->texts << text;
        if (k->m_previous)
            k->m_previous(type, context, text);
    }

    QtMsgType m_type;
    QtMessageHandler m_previous = nullptr;
    static inline KeptMessages* s_current = nullptr;
};
