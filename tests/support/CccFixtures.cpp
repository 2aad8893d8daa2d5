/*
 * Builds symbols and type trees for tests on top of the ccc library, and captures what the library
 * reports or prints. The builder puts its symbols under the source obtained in its constructor
 * and, modules aside, under the module last given to InModule. HandleOf turns each library outcome
 * into a handle and fails the test on an error. Warning captures share three file-wide lists, so
 * only one should live at a time. The tree functions take ownership of the nodes passed in and
 * hand back a node that owns them.
 */
#include "CccFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kvex::test
{
	namespace
	{
		// Unwraps the result of an add. EXPECT_TRUE does not end the test, so a failure still
		// returns, with a default handle, and callers that go on to change the symbol must check
		// their lookup for null.
		template <typename Kind>
		ccc::SymbolHandle<Kind> HandleOf(ccc::Outcome<Kind*> outcome)
		{
			EXPECT_TRUE(outcome.success()) << (outcome.success() ? "" : outcome.error().message);
			return outcome.success() ? (*outcome)->handle() : ccc::SymbolHandle<Kind>();
		}
	} // namespace

	CccDatabaseBuilder::CccDatabaseBuilder(ccc::SymbolDatabase& database, std::string source_name)
		: m_database(database)
	{
		ccc::Outcome<ccc::SymbolHandle<ccc::SymbolSource>> source = database.source_for_name(source_name);
		EXPECT_TRUE(source.success());
		// On failure m_source keeps its default handle and the test is already marked failed.
		if (source.success())
			m_source = *source;
	}

	CccDatabaseBuilder& CccDatabaseBuilder::InModule(ccc::SymbolHandle<ccc::Module> module)
	{
		m_module = module;
		return *this;
	}

	// Resolves the stored handle anew on each call, so the builder holds no module pointer between
	// additions.
	const ccc::Module* CccDatabaseBuilder::CurrentModule() const { return m_database.modules.find_by_handle(m_module); }

	ccc::SymbolOrigin CccDatabaseBuilder::Origin() const { return {m_source, CurrentModule()}; }

	ccc::SymbolHandle<ccc::Module> CccDatabaseBuilder::Module(std::string name, std::uint32_t address)
	{
		// Passes a null module rather than CurrentModule(), so a module is not placed under the
		// one chosen with InModule.
		return HandleOf(m_database.modules.add(std::move(name), address, m_source, nullptr));
	}

	ccc::SymbolHandle<ccc::Function> CccDatabaseBuilder::Function(std::string name, std::uint32_t address,
		std::uint32_t size)
	{
		const ccc::SymbolHandle<ccc::Function> handle =
			HandleOf(m_database.functions.add(std::move(name), address, m_source, CurrentModule()));
		// The size is not part of the add call and is set in a second step. The lookup is by
		// handle, and a null result after a failed add skips the step.
		if (ccc::Function* function = m_database.functions.find_by_handle(handle))
			function->set_size(size);
		return handle;
	}

	ccc::SymbolHandle<ccc::GlobalVariable> CccDatabaseBuilder::Global(std::string name, std::uint32_t address,
		std::uint32_t size)
	{
		const ccc::SymbolHandle<ccc::GlobalVariable> handle =
			HandleOf(m_database.global_variables.add(std::move(name), address, m_source, CurrentModule()));
		if (ccc::GlobalVariable* global = m_database.global_variables.find_by_handle(handle))
			global->set_size(size);
		return handle;
	}

	ccc::SymbolHandle<ccc::Label> CccDatabaseBuilder::Label(std::string name, std::uint32_t address)
	{
		return HandleOf(m_database.labels.add(std::move(name), address, m_source, CurrentModule()));
	}

	ccc::SymbolHandle<ccc::LocalVariable> CccDatabaseBuilder::Local(std::string name, std::uint32_t address)
	{
		return HandleOf(m_database.local_variables.add(std::move(name), address, m_source, CurrentModule()));
	}

	ccc::SymbolHandle<ccc::ParameterVariable> CccDatabaseBuilder::Parameter(std::string name)
	{
		return HandleOf(m_database.parameter_variables.add_named(std::move(name), m_source, CurrentModule()));
	}

	ccc::SymbolHandle<ccc::Section> CccDatabaseBuilder::Section(std::string name, std::uint32_t address,
		std::uint32_t size)
	{
		const ccc::SymbolHandle<ccc::Section> handle =
			HandleOf(m_database.sections.add(std::move(name), address, m_source, CurrentModule()));
		if (ccc::Section* section = m_database.sections.find_by_handle(handle))
			section->set_size(size);
		return handle;
	}

	ccc::SymbolHandle<ccc::SourceFile> CccDatabaseBuilder::SourceFile(std::string name)
	{
		return HandleOf(m_database.source_files.add_named(std::move(name), m_source, CurrentModule()));
	}

	ccc::SymbolHandle<ccc::DataType> CccDatabaseBuilder::DataType(std::string name,
		std::unique_ptr<ccc::ast::Node> tree)
	{
		const ccc::SymbolHandle<ccc::DataType> handle =
			HandleOf(m_database.data_types.add_named(std::move(name), m_source, CurrentModule()));
		// The tree changes owner only when the data type is found; otherwise it is destroyed with
		// the parameter on return.
		if (ccc::DataType* data_type = m_database.data_types.find_by_handle(handle))
			data_type->assign_type(std::move(tree));
		return handle;
	}

	namespace
	{
		// The callback is a plain function with no context argument, so its results have to live
		// at file scope instead of in the capture object.
		std::vector<std::string> g_warnings;
		std::vector<std::string> g_errors;
		std::vector<std::string> g_notes;

		void Record(const ccc::ErrorRecord& error, ccc::ErrorLevel level)
		{
			switch (level)
			{
				case ccc::ERROR_LEVEL_WARNING:
					g_warnings.push_back(error.message);
					break;
				case ccc::ERROR_LEVEL_DEBUG:
					g_notes.push_back(error.message);
					break;
				// Any level other than warning and debug is counted as an error, so a level
				// without a case of its own still shows up in Errors().
				default:
					g_errors.push_back(error.message);
					break;
			}
		}
	} // namespace

	// Empties the lists before installing the callback, so messages from an earlier capture are
	// gone. Captures must not overlap: a second constructor clears what the first collected, and
	// the first destructor to run removes the callback for both.
	CccWarningCapture::CccWarningCapture()
	{
		g_warnings.clear();
		g_errors.clear();
		g_notes.clear();
		ccc::install_error_callback(&Record);
	}

	CccWarningCapture::~CccWarningCapture() { ccc::install_error_callback(nullptr); }

	// Returns a reference to the shared list, not a copy, so the next capture empties what the
	// caller still refers to.
	const std::vector<std::string>& CccWarningCapture::Warnings() const { return g_warnings; }

	const std::vector<std::string>& CccWarningCapture::Errors() const { return g_errors; }

	const std::vector<std::string>& CccWarningCapture::Notes() const { return g_notes; }

	// Lets the printer write to a memory stream and returns the bytes. The stream allocates the
	// buffer itself, and the caller of open_memstream must free it.
	std::string PrintedText(const std::function<void(std::FILE* out)>& print)
	{
		char* buffer = nullptr;
		std::size_t size = 0;
		std::FILE* out = open_memstream(&buffer, &size);
		EXPECT_NE(out, nullptr);
		if (!out)
			return {};
		print(out);
		// Closing flushes the stream and brings buffer and size up to date, so both are read only
		// after this.
		std::fclose(out);
		// Built from the size and not from the terminator, so zero bytes inside the output are
		// kept.
		std::string text(buffer, size);
		std::free(buffer);
		return text;
	}

	namespace ccc_ast
	{
		NodePtr BuiltIn(ccc::ast::BuiltInClass builtin_class)
		{
			auto node = std::make_unique<ccc::ast::BuiltIn>();
			node->builtin_class = builtin_class;
			return node;
		}

		// Shares its node class with Reference: this one leaves is_pointer at its default, while
		// Reference clears it.
		NodePtr Pointer(NodePtr value_type)
		{
			auto node = std::make_unique<ccc::ast::PointerOrReference>();
			node->value_type = std::move(value_type);
			return node;
		}

		NodePtr Reference(NodePtr value_type)
		{
			auto node = std::make_unique<ccc::ast::PointerOrReference>();
			node->is_pointer = false;
			node->value_type = std::move(value_type);
			return node;
		}

		NodePtr Array(NodePtr element_type, std::int32_t element_count)
		{
			auto node = std::make_unique<ccc::ast::Array>();
			node->element_type = std::move(element_type);
			node->element_count = element_count;
			return node;
		}

		NodePtr BitField(NodePtr underlying_type, std::int32_t bit_offset)
		{
			auto node = std::make_unique<ccc::ast::BitField>();
			node->underlying_type = std::move(underlying_type);
			node->bit_offset = bit_offset;
			return node;
		}

		NodePtr Enum(std::vector<std::pair<std::int32_t, std::string>> constants)
		{
			auto node = std::make_unique<ccc::ast::Enum>();
			node->constants = std::move(constants);
			return node;
		}

		NodePtr Error(std::string message)
		{
			auto node = std::make_unique<ccc::ast::Error>();
			node->message = std::move(message);
			return node;
		}

		NodePtr Function(NodePtr return_type, std::optional<std::vector<NodePtr>> parameters,
			ccc::ast::FunctionModifier modifier)
		{
			auto node = std::make_unique<ccc::ast::Function>();
			node->return_type = std::move(return_type);
			// Moved as an optional, so an absent list and an empty list stay distinct in the node.
			node->parameters = std::move(parameters);
			node->modifier = modifier;
			return node;
		}

		NodePtr PointerToDataMember(NodePtr class_type, NodePtr member_type)
		{
			auto node = std::make_unique<ccc::ast::PointerToDataMember>();
			node->class_type = std::move(class_type);
			node->member_type = std::move(member_type);
			return node;
		}

		NodePtr Struct(std::vector<NodePtr> fields, std::vector<NodePtr> base_classes,
			std::vector<NodePtr> member_functions)
		{
			auto node = std::make_unique<ccc::ast::StructOrUnion>();
			node->fields = std::move(fields);
			node->base_classes = std::move(base_classes);
			node->member_functions = std::move(member_functions);
			return node;
		}

		// Uses the same node class as Struct with is_struct cleared; base classes and member
		// functions keep their defaults.
		NodePtr Union(std::vector<NodePtr> fields)
		{
			auto node = std::make_unique<ccc::ast::StructOrUnion>();
			node->is_struct = false;
			node->fields = std::move(fields);
			return node;
		}

		// Fills the separate unresolved record and leaves data_type alone, whereas
		// ResolvedTypeName does the reverse.
		NodePtr UnresolvedTypeName(std::string type_name, ccc::SymbolHandle<ccc::SourceFile> source_file,
			ccc::StabsTypeNumber type_number)
		{
			auto node = std::make_unique<ccc::ast::TypeName>();
			node->unresolved = std::make_unique<ccc::ast::UnresolvedTypeName>();
			node->unresolved->type_name = std::move(type_name);
			node->unresolved->source_file = source_file;
			node->unresolved->type_number = type_number;
			return node;
		}

		NodePtr ResolvedTypeName(ccc::SymbolHandle<ccc::DataType> data_type, bool by_name)
		{
			auto node = std::make_unique<ccc::ast::TypeName>();
			node->data_type = data_type;
			node->by_name = by_name;
			return node;
		}

		// Changes the node in place and returns the same one, so calls nest, as in Member("p", 4,
		// Pointer(...)). The node must not be null, which holds for Member and WithStorageClass
		// too.
		NodePtr Named(std::string name, NodePtr node)
		{
			node->name = std::move(name);
			return node;
		}

		NodePtr Member(std::string name, std::int32_t offset_bytes, NodePtr node)
		{
			node->name = std::move(name);
			node->offset_bytes = offset_bytes;
			return node;
		}

		NodePtr WithStorageClass(ccc::ast::StorageClass storage_class, NodePtr node)
		{
			node->storage_class = storage_class;
			return node;
		}
	} // namespace ccc_ast
} // namespace kvex::test
