// The tools the assistant may call. They go out with every chat request; the descriptions are
// the model's only guide to the workflow (discover before reading, let the sub-agents build
// things, then save what they return), so they say when and in which order to call each tool.
// ChatToolExecutor runs the calls.

window.ChatTools = (() => {
  const chatTool = (name, description, properties = {}, required = []) => ({
    type: "function",
    function: {
      name,
      description,
      parameters: required.length
        ? { type: "object", properties, required }
        : { type: "object", properties },
    },
  });

  const text = (description) => ({ type: "string", description });
  const object = (description) => ({ type: "object", description });

  return [
    chatTool("vyk_discover",
      "Discover the schema of a connected data source (bridge): its containers, collections and their fields or columns. "
      + "ALWAYS call this before vyk_read to verify the exact field names and container ids. Never guess a schema.",
      { bridge_name: text("Name of the bridge to discover") },
      ["bridge_name"]),

    chatTool("vyk_read",
      "Read rows from a collection of a bridge. Call vyk_discover first so that containers, collection and field names are exact. "
      + "limit is REQUIRED: use 5 for a sample, 10 for exploration and up to 1000 for a full pull.",
      {
        bridge_name: text("Name of the bridge"),
        containers: { type: "array", items: { type: "string" }, description: "Container ids (schemas, databases) as returned by vyk_discover" },
        collection: text("Collection (table) name"),
        select: { type: "array", items: { type: "string" }, description: "Fields to return; all fields when omitted" },
        where: object("Filter as an object of field to value"),
        order_by: {
          type: "array",
          description: "Sort order",
          items: {
            type: "object",
            properties: {
              field: text("Field to sort by"),
              direction: { type: "string", enum: ["asc", "desc"], description: "Sort direction (default asc)" },
            },
            required: ["field"],
          },
        },
        limit: { type: "number", description: "REQUIRED. Maximum number of rows: 5 for samples, 10 for exploration, up to 1000 for full pulls" },
      },
      ["bridge_name", "containers", "collection"]),

    chatTool("vyk_create_report",
      "Delegate the creation of a report to the report sub-agent, which works in an isolated context. "
      + "Give it a complete description: bridge names, exact field names, data types and the desired output. "
      + "Afterwards validate the returned report with vyk_validate_report and store it with vyk_save_report.",
      {
        prompt: text("What the report must produce, with bridge names, field names, data types and the desired output"),
        context: text("Schemas, sample rows and field types gathered so far"),
      },
      ["prompt"]),

    chatTool("vyk_edit_report",
      "Delegate a change of an existing report to the report sub-agent, which answers the complete updated report. "
      + "After a valid answer you MUST call vyk_save_edited_report with that complete report object.",
      {
        report_id: text("Id of the report to change"),
        prompt: text("The change to make"),
        context: text("Additional context such as schemas or sample rows"),
      },
      ["report_id", "prompt"]),

    chatTool("vyk_save_edited_report",
      "Store an edited report. Call it after vyk_edit_report, passing the complete report object that the edit agent returned.",
      {
        report_id: text("Id of the report"),
        report: object("The complete report definition from the edit agent"),
      },
      ["report_id", "report"]),

    chatTool("vyk_execute_report",
      "Run a report. Aggregated reports answer a number in result; table reports answer their rows in data.",
      {
        report_id: text("Id of the report"),
        parameters: object("Runtime values for the report's parameters"),
        where: object("Extra filters, added to the report's own filters"),
        aggregation: { type: "string", enum: ["sum", "count", "avg", "min", "max"], description: "Aggregation to apply" },
      },
      ["report_id"]),

    chatTool("vyk_discover_reports", "List all reports."),

    chatTool("vyk_create_pipeline",
      "Delegate the creation of a pipeline (YAML) to the pipeline sub-agent. Create the reports it needs first and reference them; "
      + "then validate the YAML with vyk_validate_pipeline and store it with vyk_save_pipeline.",
      {
        prompt: text("What the pipeline must do"),
        context: text("Available reports and bridge information"),
      },
      ["prompt"]),

    chatTool("vyk_list_pipelines", "List the pipelines."),

    chatTool("vyk_execute_pipeline",
      "Start a run of a pipeline. Prefer vyk_test_pipeline first to check it without side effects.",
      {
        pipeline_id: text("Id of the pipeline"),
        input_data: object("Input values for the run"),
      },
      ["pipeline_id"]),

    chatTool("vyk_pipeline_status",
      "Show the status of a pipeline's latest run, with its steps and their output.",
      { pipeline_id: text("Id of the pipeline") },
      ["pipeline_id"]),

    chatTool("vyk_edit_template",
      "Delegate a change of a query template to the template sub-agent, which answers the updated template JSON.",
      {
        template_id: text("Id of the template, for example MSSQL/READ"),
        prompt: text("The change to make"),
        context: text("Additional context"),
      },
      ["template_id", "prompt"]),

    chatTool("vyk_save_report",
      "Store a new report. Call it after vyk_create_report with the complete report object from the agent "
      + "(report_id, report_name, queries and the rest).",
      { report: object("The complete report object with report_id, report_name and queries") },
      ["report"]),

    chatTool("vyk_save_pipeline",
      "Store a new pipeline. Call it after vyk_create_pipeline has returned valid YAML.",
      {
        pipeline_id: text("Id of the pipeline: lower case letters, digits and hyphens"),
        pipeline_name: text("Name of the pipeline"),
        description: text("What the pipeline does"),
        yaml_definition: text("The raw YAML exactly as the agent returned it"),
      },
      ["pipeline_id", "pipeline_name", "yaml_definition"]),

    chatTool("vyk_edit_pipeline",
      "Delegate a change of an existing pipeline to the pipeline sub-agent, which answers the complete updated YAML. "
      + "After valid YAML you MUST call vyk_save_edited_pipeline.",
      {
        pipeline_id: text("Id of the pipeline"),
        prompt: text("The change to make"),
        context: text("Additional context such as reports or bridges"),
      },
      ["pipeline_id", "prompt"]),

    chatTool("vyk_save_edited_pipeline",
      "Store the edited YAML of a pipeline. Call it after vyk_edit_pipeline.",
      {
        pipeline_id: text("Id of the pipeline"),
        yaml_definition: text("The complete updated YAML from the agent"),
      },
      ["pipeline_id", "yaml_definition"]),

    chatTool("vyk_test_pipeline",
      "Dry-run a pipeline: read steps run, write and HTTP steps are simulated, approval gates are approved automatically, "
      + "and nothing is created or changed. Use it before a real run.",
      {
        pipeline_id: text("Id of the pipeline"),
        input_data: object("Input values for the dry run"),
      },
      ["pipeline_id"]),

    chatTool("vyk_validate_report",
      "Check a report for structural and logical problems before saving it. Answers errors, suggestions and a risk level.",
      { report: object("The report object to check") },
      ["report"]),

    chatTool("vyk_validate_pipeline",
      "Check a pipeline's YAML for structural and logical problems before saving it. Answers errors, suggestions and a risk level.",
      { yaml: text("The pipeline YAML to check") },
      ["yaml"]),

    chatTool("vyk_manage_collections",
      "List, add or remove the manually configured tables (collections) of a bridge, for systems that need them "
      + "(such as NetSuite SuiteQL).",
      {
        action: { type: "string", enum: ["list", "add", "remove"], description: "What to do" },
        bridge_name: text("Name of the bridge"),
        collection_id: text("Id of the table (add, remove)"),
        display_name: text("Display name of the table (add)"),
        container_id: text("Container of the table (add), for example NETSUITE"),
      },
      ["action", "bridge_name"]),

    chatTool("vyk_create_tool",
      "Delegate the definition of an external API tool to the tool sub-agent. It writes secret_ref placeholders and never real "
      + "credentials. Afterwards store the definition with vyk_save_tool.",
      {
        prompt: text("The external API: its endpoints, auth type and the actions needed"),
        context: text("API documentation or endpoint definitions"),
      },
      ["prompt"]),

    chatTool("vyk_save_tool",
      "Store an external API tool definition. Call it after vyk_create_tool with the tool object from the agent.",
      { tool: object("The tool definition with name, base_url, auth and endpoints") },
      ["tool"]),

    chatTool("vyk_list_tools",
      "List the registered external API tools: their names, descriptions, auth types and endpoint names."),

    chatTool("vyk_invoke_tool",
      "Call one endpoint of a registered external API tool, for testing. Administrators only; at most 10 calls a minute.",
      {
        tool_name: text("The tool's slug (its name in vyk_list_tools)"),
        endpoint_name: text("Name of the endpoint to call"),
        parameters: object("Parameters for the endpoint"),
      },
      ["tool_name", "endpoint_name"]),

    chatTool("vyk_list_file_references",
      "List the file references: reusable texts (prompts, CSVs, templates) that pipelines reference as {{file.name}}."),

    chatTool("vyk_read_file_reference",
      "Read the full content of one file reference. Take its id from vyk_list_file_references.",
      { file_ref_id: text("Id (a UUID) of the file reference") },
      ["file_ref_id"]),

    chatTool("vyk_create_file_reference",
      "Create a file reference.",
      {
        name: text("Slug: lower-case letters, digits and underscores"),
        display_name: text("Display name"),
        description: text("What the file holds"),
        file_type: { type: "string", enum: ["txt", "md", "csv"], description: "File type (default txt)" },
        content: text("The content"),
      },
      ["name", "display_name", "content"]),

    chatTool("vyk_update_file_reference",
      "Change the given fields of a file reference; fields left out stay as they are.",
      {
        file_ref_id: text("Id of the file reference"),
        display_name: text("New display name"),
        description: text("New description"),
        file_type: { type: "string", enum: ["txt", "md", "csv"], description: "New file type" },
        content: text("New content"),
      },
      ["file_ref_id"]),

    chatTool("vyk_list_data_syncs",
      "List the saved data syncs: their ids, names, target bridges and status."),

    chatTool("vyk_create_data_sync",
      "Delegate a data sync configuration (target bridge, key columns, column mappings) to the data-sync sub-agent. "
      + "Discover the target schema first and pass it as context; afterwards store the result with vyk_save_data_sync.",
      {
        prompt: text("The target bridge, table and column mappings wanted"),
        context: text("The target schema and sample source rows"),
      },
      ["prompt"]),

    chatTool("vyk_save_data_sync",
      "Store a data sync configuration. Call it after vyk_create_data_sync.",
      {
        sync_config: object("The configuration with sync_id, sync_name, target_bridge, target_collection, key_columns and column_mapping"),
      },
      ["sync_config"]),

    chatTool("vyk_edit_data_sync",
      "Delegate a change of a data sync configuration to the data-sync sub-agent. Afterwards you MUST call vyk_save_edited_data_sync.",
      {
        sync_id: text("Id of the data sync"),
        prompt: text("The change to make"),
        context: text("Additional context such as the target schema"),
      },
      ["sync_id", "prompt"]),

    chatTool("vyk_save_edited_data_sync",
      "Store an edited data sync configuration. Call it after vyk_edit_data_sync.",
      {
        sync_id: text("Id of the data sync"),
        sync_config: object("The complete edited configuration"),
      },
      ["sync_id", "sync_config"]),

    chatTool("vyk_execute_data_sync",
      "Run a saved data sync with the given source rows.",
      {
        sync_id: text("Id of the data sync"),
        data: { type: "array", items: { type: "object" }, description: "Source rows, one object per row" },
      },
      ["sync_id", "data"]),
  ];
})();
