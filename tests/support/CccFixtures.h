#pragma once

#include "ccc/ast.h"
#include "ccc/symbol_database.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Small builders for the symbol-table tests: symbols in a database under one source, and type
// trees of every node kind. Creation failures fail the running test.
namespace kvex::test
{
	class CccDatabaseBuilder
	{
	public:
		explicit CccDatabaseBuilder(ccc::SymbolDatabase& database, std::string source_name = "Test Source");

		ccc::SymbolDatabase& Database() { return m_database; }
		ccc::SymbolHandle<ccc::SymbolSource> Source() const { return m_source; }
		// The module later symbols belong to (their addresses become relative to it); none for no module.
		CccDatabaseBuilder& InModule(ccc::SymbolHandle<ccc::Module> module);
		ccc::SymbolOrigin Origin() const;

		ccc::SymbolHandle<ccc::Module> Module(std::string name, std::uint32_t address = ccc::NO_ADDRESS);
		ccc::SymbolHandle<ccc::Function> Function(std::string name, std::uint32_t address, std::uint32_t size = 0);
		ccc::SymbolHandle<ccc::GlobalVariable> Global(std::string name, std::uint32_t address, std::uint32_t size = 0);
		ccc::SymbolHandle<ccc::Label> Label(std::string name, std::uint32_t address);
		ccc::SymbolHandle<ccc::LocalVariable> Local(std::string name, std::uint32_t address = ccc::NO_ADDRESS);
		ccc::SymbolHandle<ccc::ParameterVariable> Parameter(std::string name);
		ccc::SymbolHandle<ccc::Section> Section(std::string name, std::uint32_t address, std::uint32_t size);
		ccc::SymbolHandle<ccc::SourceFile> SourceFile(std::string name);
		// A data type owning the tree (which may be empty).
		ccc::SymbolHandle<ccc::DataType> DataType(std::string name, std::unique_ptr<ccc::ast::Node> tree);

	private:
		const ccc::Module* CurrentModule() const;

		ccc::SymbolDatabase& m_database;
		ccc::SymbolHandle<ccc::SymbolSource> m_source;
		ccc::SymbolHandle<ccc::Module> m_module;
	};

	// Collects the warnings the library emits while it lives (errors and debug notes are
	// collected too, apart); nothing reaches the standard error stream meanwhile.
	class CccWarningCapture
	{
	public:
		CccWarningCapture();
		~CccWarningCapture();
		CccWarningCapture(const CccWarningCapture&) = delete;
		CccWarningCapture& operator=(const CccWarningCapture&) = delete;

		const std::vector<std::string>& Warnings() const;
		const std::vector<std::string>& Errors() const;
		const std::vector<std::string>& Notes() const;
	};

	// What a printer writes to a stream.
	std::string PrintedText(const std::function<void(std::FILE* out)>& print);

	// The message of a failed outcome, or "(success)".
	template <typename Outcome>
	std::string MessageOf(const Outcome& outcome)
	{
		return outcome.success() ? "(success)" : outcome.error().message;
	}

	// Type trees. Every builder returns a fresh node with the defaults of its kind apart from
	// what it is given; Named and Member set the common fields of any node.
	namespace ccc_ast
	{
		using NodePtr = std::unique_ptr<ccc::ast::Node>;

		NodePtr BuiltIn(ccc::ast::BuiltInClass builtin_class);
		NodePtr Pointer(NodePtr value_type);
		NodePtr Reference(NodePtr value_type);
		NodePtr Array(NodePtr element_type, std::int32_t element_count);
		NodePtr BitField(NodePtr underlying_type, std::int32_t bit_offset);
		NodePtr Enum(std::vector<std::pair<std::int32_t, std::string>> constants);
		NodePtr Error(std::string message);
		// No parameter list when parameters is empty-optional; an empty vector is a present, empty list.
		NodePtr Function(NodePtr return_type, std::optional<std::vector<NodePtr>> parameters,
			ccc::ast::FunctionModifier modifier = ccc::ast::MEMBER_NONE);
		NodePtr PointerToDataMember(NodePtr class_type, NodePtr member_type);
		NodePtr Struct(std::vector<NodePtr> fields, std::vector<NodePtr> base_classes = {},
			std::vector<NodePtr> member_functions = {});
		NodePtr Union(std::vector<NodePtr> fields);
		// A type name not yet resolved: looked up by STABS type number in the source file.
		NodePtr UnresolvedTypeName(std::string type_name, ccc::SymbolHandle<ccc::SourceFile> source_file,
			ccc::StabsTypeNumber type_number);
		// A type name resolved to a data type.
		NodePtr ResolvedTypeName(ccc::SymbolHandle<ccc::DataType> data_type, bool by_name = false);

		NodePtr Named(std::string name, NodePtr node);
		// A field or base class at the offset.
		NodePtr Member(std::string name, std::int32_t offset_bytes, NodePtr node);
		NodePtr WithStorageClass(ccc::ast::StorageClass storage_class, NodePtr node);

		// A list built from moved nodes (initializer lists cannot hold move-only values).
		template <typename... Nodes>
		std::vector<NodePtr> List(Nodes... nodes)
		{
			std::vector<NodePtr> list;
			(list.push_back(std::move(nodes)), ...);
			return list;
		}
	} // namespace ccc_ast
} // namespace kvex::test
