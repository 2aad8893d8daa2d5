#pragma once

#include <utility>

// Owns one reference of a COM object: released when the pointer goes, added when it is copied.
template <typename T>
class D3DComPtr
{
public:
	D3DComPtr() = default;
	D3DComPtr(std::nullptr_t) {}
	D3DComPtr(const D3DComPtr& other)
		: m_ptr(other.m_ptr)
	{
		if (m_ptr)
			m_ptr->AddRef();
	}
	D3DComPtr(D3DComPtr&& other) noexcept
		: m_ptr(std::exchange(other.m_ptr, nullptr))
	{
	}
	~D3DComPtr() { Reset(); }

	D3DComPtr& operator=(const D3DComPtr& other)
	{
		if (other.m_ptr)
			other.m_ptr->AddRef();
		Reset();
		m_ptr = other.m_ptr;
		return *this;
	}
	D3DComPtr& operator=(D3DComPtr&& other) noexcept
	{
		if (this != &other)
		{
			Reset();
			m_ptr = std::exchange(other.m_ptr, nullptr);
		}
		return *this;
	}

	// Takes over a reference the caller already holds.
	static D3DComPtr Adopt(T* ptr)
	{
		D3DComPtr result;
		result.m_ptr = ptr;
		return result;
	}

	T* Get() const { return m_ptr; }
	T* operator->() const { return m_ptr; }
	explicit operator bool() const { return m_ptr != nullptr; }

	// For out parameters of COM calls: releases what is held and hands out the slot.
	T** Put()
	{
		Reset();
		return &m_ptr;
	}

	// Gives the reference to the caller.
	T* Detach() { return std::exchange(m_ptr, nullptr); }

	void Reset()
	{
		if (T* ptr = std::exchange(m_ptr, nullptr))
			ptr->Release();
	}

private:
	T* m_ptr = nullptr;
};
