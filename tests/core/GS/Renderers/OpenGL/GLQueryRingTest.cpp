// The query ring against fake query entry points: no context, results the test decides.
#include "core/GS/Renderers/OpenGL/GLQueryRing.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace
{
	// What the fake driver holds: the names it handed out, the queries begun and ended, and per
	// query whether its result is ready and what it is.
	struct FakeQueries
	{
		GLuint nextName = 100;
		std::set<GLuint> live;
		std::vector<std::pair<GLenum, GLuint>> begun;
		std::vector<GLenum> ended;
		std::map<GLuint, bool> ready;
		std::map<GLuint, uint64_t> result;
		uint32_t availabilityReads = 0;
		uint32_t resultReads = 0;
	};
	FakeQueries* s_fake = nullptr;

	void KHRONOS_APIENTRY FakeGenQueries(GLsizei n, GLuint* ids)
	{
		for (GLsizei i = 0; i < n; i++)
		{
			ids[i] = s_fake->nextName++;
			s_fake->live.insert(ids[i]);
		}
	}

	void KHRONOS_APIENTRY FakeDeleteQueries(GLsizei n, const GLuint* ids)
	{
		for (GLsizei i = 0; i < n; i++)
			EXPECT_EQ(s_fake->live.erase(ids[i]), 1u) << "query " << ids[i] << " deleted twice or never made";
	}

	void KHRONOS_APIENTRY FakeBeginQuery(GLenum target, GLuint id)
	{
		EXPECT_TRUE(s_fake->live.count(id)) << "query " << id << " begun without existing";
		s_fake->begun.emplace_back(target, id);
	}

	void KHRONOS_APIENTRY FakeEndQuery(GLenum target)
	{
		s_fake->ended.push_back(target);
	}

	void KHRONOS_APIENTRY FakeGetQueryObjectiv(GLuint id, GLenum pname, GLint* value)
	{
		EXPECT_EQ(pname, static_cast<GLenum>(GL_QUERY_RESULT_AVAILABLE));
		s_fake->availabilityReads++;
		*value = s_fake->ready[id] ? GL_TRUE : GL_FALSE;
	}

	void KHRONOS_APIENTRY FakeGetQueryObjectui64v(GLuint id, GLenum pname, GLuint64* value)
	{
		EXPECT_EQ(pname, static_cast<GLenum>(GL_QUERY_RESULT));
		// Reading a result the GPU has not finished would wait for it.
		EXPECT_TRUE(s_fake->ready[id]) << "query " << id << " read before it was available";
		s_fake->resultReads++;
		*value = s_fake->result[id];
	}

	class GLQueryRingTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			s_fake = &m_fake;
			m_saved = {glGenQueries, glDeleteQueries, glBeginQuery, glEndQuery, glGetQueryObjectiv, glGetQueryObjectui64v};
			glGenQueries = FakeGenQueries;
			glDeleteQueries = FakeDeleteQueries;
			glBeginQuery = FakeBeginQuery;
			glEndQuery = FakeEndQuery;
			glGetQueryObjectiv = FakeGetQueryObjectiv;
			glGetQueryObjectui64v = FakeGetQueryObjectui64v;
		}

		void TearDown() override
		{
			glGenQueries = m_saved.gen;
			glDeleteQueries = m_saved.del;
			glBeginQuery = m_saved.begin;
			glEndQuery = m_saved.end;
			glGetQueryObjectiv = m_saved.available;
			glGetQueryObjectui64v = m_saved.result;
			s_fake = nullptr;
		}

		// One measured frame: the slot that measures ends and the next begins.
		template <size_t N>
		static void Frame(GLQueryRing<N>& ring)
		{
			ring.End();
			ring.Begin();
		}

		// Marks the query of a slot and target finished with a result.
		template <size_t N>
		void Finish(const GLQueryRing<N>& ring, uint8_t slot, size_t target, uint64_t value)
		{
			const GLuint name = ring.Names()[slot * N + target];
			m_fake.ready[name] = true;
			m_fake.result[name] = value;
		}

		FakeQueries m_fake;

	private:
		struct
		{
			PFNGLGENQUERIESPROC gen;
			PFNGLDELETEQUERIESPROC del;
			PFNGLBEGINQUERYPROC begin;
			PFNGLENDQUERYPROC end;
			PFNGLGETQUERYOBJECTIVPROC available;
			PFNGLGETQUERYOBJECTUI64VPROC result;
		} m_saved{};
	};

	TEST_F(GLQueryRingTest, ResultsAreReadInOrderOnlyOnceReady)
	{
		GLQueryRing<1> ring({GL_TIME_ELAPSED});
		ring.Create();
		ASSERT_EQ(m_fake.live.size(), 5u);
		ring.Begin();
		ASSERT_EQ(m_fake.begun.size(), 1u);
		EXPECT_EQ(m_fake.begun[0], std::make_pair(static_cast<GLenum>(GL_TIME_ELAPSED), ring.Names()[0]));

		Frame(ring);
		Frame(ring);
		Frame(ring);
		EXPECT_EQ(ring.Pending(), 3);
		EXPECT_EQ(ring.WriteIndex(), 3);
		EXPECT_TRUE(ring.Active());

		// Slot 1 finished before slot 0: nothing is read until slot 0 is.
		Finish(ring, 1, 0, 20);
		std::vector<uint64_t> read;
		const auto sink = [&read](const GLQueryRing<1>::Results& results) { read.push_back(results[0]); };
		ring.Collect(sink);
		EXPECT_TRUE(read.empty());
		EXPECT_EQ(m_fake.resultReads, 0u);
		EXPECT_EQ(ring.Pending(), 3);

		Finish(ring, 0, 0, 10);
		ring.Collect(sink);
		EXPECT_EQ(read, (std::vector<uint64_t>{10, 20}));
		EXPECT_EQ(ring.Pending(), 1);
		EXPECT_EQ(ring.ReadIndex(), 2);

		// Once read, a slot measures again: the indices wrap around the five.
		Finish(ring, 2, 0, 30);
		for (int i = 0; i < 4; i++)
			Frame(ring);
		EXPECT_EQ(ring.WriteIndex(), 2);
		EXPECT_FALSE(ring.Active());
		ring.Collect(sink);
		EXPECT_EQ(read, (std::vector<uint64_t>{10, 20, 30}));
		ring.Begin();
		EXPECT_EQ(m_fake.begun.back().second, ring.Names()[2]);

		ring.Destroy();
		EXPECT_TRUE(m_fake.live.empty());
		EXPECT_FALSE(ring.IsCreated());
		EXPECT_FALSE(ring.Active());
		EXPECT_EQ(ring.Pending(), 0);
	}

	TEST_F(GLQueryRingTest, AFullRingStopsMeasuringUntilTheGpuCatchesUp)
	{
		GLQueryRing<1> ring({GL_TIME_ELAPSED});
		ring.Create();
		ring.Begin();
		for (int i = 0; i < 8; i++)
			Frame(ring);
		// Five ended slots, none read: no sixth begins, and the GPU is never waited for.
		EXPECT_EQ(ring.Pending(), 5);
		EXPECT_FALSE(ring.Active());
		EXPECT_EQ(m_fake.begun.size(), 5u);
		EXPECT_EQ(m_fake.ended.size(), 5u);
		ring.Collect([](const GLQueryRing<1>::Results&) { ADD_FAILURE() << "nothing is ready"; });
		EXPECT_EQ(m_fake.resultReads, 0u);

		Finish(ring, 0, 0, 1);
		uint32_t collected = 0;
		ring.Collect([&collected](const GLQueryRing<1>::Results&) { collected++; });
		EXPECT_EQ(collected, 1u);
		ring.Begin();
		EXPECT_TRUE(ring.Active());
		EXPECT_EQ(m_fake.begun.back().second, ring.Names()[0]);

		// Destroying ends the slot that measures before deleting.
		ring.Destroy();
		EXPECT_EQ(m_fake.ended.size(), 6u);
		EXPECT_TRUE(m_fake.live.empty());
	}

	TEST_F(GLQueryRingTest, PairsAreReadOnlyWhenBothAreReady)
	{
		GLQueryRing<2> ring({GL_VERTEX_SHADER_INVOCATIONS, GL_FRAGMENT_SHADER_INVOCATIONS});
		ring.Create();
		ASSERT_EQ(m_fake.live.size(), 10u);
		ring.Begin();
		ASSERT_EQ(m_fake.begun.size(), 2u);
		EXPECT_EQ(m_fake.begun[0].first, static_cast<GLenum>(GL_VERTEX_SHADER_INVOCATIONS));
		EXPECT_EQ(m_fake.begun[1].first, static_cast<GLenum>(GL_FRAGMENT_SHADER_INVOCATIONS));
		ring.End();
		EXPECT_EQ(m_fake.ended,
			(std::vector<GLenum>{GL_VERTEX_SHADER_INVOCATIONS, GL_FRAGMENT_SHADER_INVOCATIONS}));

		std::vector<GLQueryRing<2>::Results> read;
		const auto sink = [&read](const GLQueryRing<2>::Results& results) { read.push_back(results); };
		Finish(ring, 0, 0, 300);
		ring.Collect(sink);
		EXPECT_TRUE(read.empty());
		Finish(ring, 0, 1, 4000);
		ring.Collect(sink);
		ASSERT_EQ(read.size(), 1u);
		EXPECT_EQ(read[0], (GLQueryRing<2>::Results{300, 4000}));
		EXPECT_EQ(ring.Pending(), 0);

		// A ring that was never made creates and deletes nothing.
		GLQueryRing<2> unused({GL_VERTEX_SHADER_INVOCATIONS, GL_FRAGMENT_SHADER_INVOCATIONS});
		unused.Begin();
		unused.Destroy();
		EXPECT_EQ(m_fake.begun.size(), 2u);
		ring.Destroy();
		EXPECT_TRUE(m_fake.live.empty());
	}
} // namespace
