#pragma once

#include "KvexIni.h"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace kvex::test
{
	// The first line KvexIni writes into an options file.
	inline const QByteArray kHeader = KvexIni::headerComment().toUtf8() + '\n';

	// The widget of that object name below `parent`; a failure when there is none.
	template <typename T>
	T* child(const QWidget& parent, const char* name)
	{
		T* found = parent.findChild<T*>(QString::fromLatin1(name));
		EXPECT_NE(found, nullptr) << name;
		return found;
	}
} // namespace kvex::test
