// Runs the assistant's tool calls against the Korva server with the signed-in user's client.
// Every outcome, failures included, comes back as JSON text: the chat sends it to the model as
// the tool's result, so the model can see what went wrong and correct itself in the same turn.

const ChatToolExecutor = {
  // Rows of a read the model sees; row_count tells it how many there were.
  READ_ROW_LIMIT: 20,
  // Rows of report and pipeline output the model sees.
  OUTPUT_ROW_LIMIT: 25,

  async executeToolCall(api, toolCall) {
    try {
      const name = toolCall?.function?.name;
      const args = ChatToolExecutor._parseArguments(toolCall?.function?.arguments);
      if (!api) return ChatToolExecutor._error("Not connected to korva.");
      const run = Object.hasOwn(ChatToolExecutor._tools, name) ? ChatToolExecutor._tools[name] : null;
      if (!run) return ChatToolExecutor._error(`Unknown tool: ${name}`);
      const result = await run(api, args);
      return JSON.stringify(result === undefined ? null : result, null, 2);
    } catch (error) {
      return ChatToolExecutor._error(error?.message || String(error));
    }
  },

  _error(message) {
    return JSON.stringify({ error: message });
  },

  _parseArguments(argumentText) {
    const source = argumentText === undefined || argumentText === null || argumentText === "" ? "{}" : argumentText;
    const parsed = typeof source === "string" ? JSON.parse(source) : source;
    if (!ChatToolExecutor._isObject(parsed)) throw new Error("Tool arguments must be a JSON object.");
    return parsed;
  },

  _isObject(value) {
    return typeof value === "object" && value !== null && !Array.isArray(value);
  },

  // One path segment from an argument. The model learns which argument was missing or unusable
  // ("", "." and ".." would make the URL name another resource) and nothing is sent.
  _segment(value, name) {
    if (value === undefined || value === null || value === "") throw new Error(`Missing ${name}`);
    try {
      return VykUtils.pathSegment(value);
    } catch (error) {
      throw new Error(`${error.message} for ${name}`);
    }
  },

  _get(api, path) {
    return api.request(path);
  },

  _send(api, method, path, body) {
    return api.request(path, { method, body: JSON.stringify(body) });
  },

  // The useful part of an /api/execute answer.
  _executeResult(answer) {
    const result = answer?.result;
    if (result?.data !== undefined && result?.data !== null) return result.data;
    if (result !== undefined && result !== null) return result;
    return answer;
  },

  _cut(list) {
    return list.slice(0, ChatToolExecutor.OUTPUT_ROW_LIMIT);
  },

  _tooLong(value) {
    return Array.isArray(value) && value.length > ChatToolExecutor.OUTPUT_ROW_LIMIT;
  },

  _requireFields(record, fields, message) {
    if (!ChatToolExecutor._isObject(record) || fields.some((field) => !record[field])) throw new Error(message);
  },

  _tools: {
    async vyk_discover(api, args) {
      const answer = await api.executeQuery("MSSQL", "discover", { bridge_name: args.bridge_name });
      return ChatToolExecutor._executeResult(answer);
    },

    async vyk_read(api, args) {
      const inputs = {
        bridge_name: args.bridge_name,
        containers: args.containers ?? [],
        collection: args.collection,
        limit: args.limit || 50,
      };
      if (Array.isArray(args.select) && args.select.length > 0) inputs.select = args.select;
      if (ChatToolExecutor._isObject(args.where) && Object.keys(args.where).length > 0) inputs.where = args.where;
      if (Array.isArray(args.order_by) && args.order_by.length > 0) inputs.order_by = args.order_by;
      const value = ChatToolExecutor._executeResult(await api.executeQuery("MSSQL", "read", inputs));
      if (!Array.isArray(value)) return value;
      return { row_count: value.length, data: value.slice(0, ChatToolExecutor.READ_ROW_LIMIT) };
    },

    vyk_create_report(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/report", { prompt: args.prompt, context: args.context ?? "" });
    },

    vyk_edit_report(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/edit-report",
        { report_id: args.report_id, prompt: args.prompt, context: args.context });
    },

    vyk_save_edited_report(api, args) {
      if (!args.report_id) throw new Error("Missing report_id");
      if (!ChatToolExecutor._isObject(args.report)) {
        throw new Error("Missing report object. You must pass the complete report definition from the edit agent as the \"report\" field.");
      }
      return ChatToolExecutor._send(api, "PUT", `/api/reports/${ChatToolExecutor._segment(args.report_id, "report_id")}`, args.report);
    },

    async vyk_execute_report(api, args) {
      const id = ChatToolExecutor._segment(args.report_id, "report_id");
      const answer = await ChatToolExecutor._send(api, "POST", `/api/reports/${id}/execute`,
        { parameters: args.parameters ?? {}, where: args.where ?? null, aggregation: args.aggregation ?? null });
      if (ChatToolExecutor._isObject(answer) && ChatToolExecutor._tooLong(answer.data)) {
        const total = answer.data.length;
        answer.data = ChatToolExecutor._cut(answer.data);
        answer._truncated = true;
        answer._total_rows = total;
      }
      return answer;
    },

    vyk_discover_reports(api) {
      return ChatToolExecutor._get(api, "/api/reports");
    },

    vyk_create_pipeline(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/pipeline", { prompt: args.prompt, context: args.context });
    },

    vyk_list_pipelines(api) {
      return ChatToolExecutor._get(api, "/api/pipelines");
    },

    vyk_execute_pipeline(api, args) {
      const id = ChatToolExecutor._segment(args.pipeline_id, "pipeline_id");
      return ChatToolExecutor._send(api, "POST", `/api/pipelines/${id}/start`, { input_data: args.input_data ?? {} });
    },

    async vyk_pipeline_status(api, args) {
      const id = ChatToolExecutor._segment(args.pipeline_id, "pipeline_id");
      const answer = await ChatToolExecutor._get(api, `/api/pipelines/${id}/status`);
      const steps = Array.isArray(answer?.steps) ? answer.steps : [];
      for (const step of steps) {
        const output = step?.output;
        if (!ChatToolExecutor._isObject(output)) continue;
        for (const key of ["data", "preview"]) {
          if (!ChatToolExecutor._tooLong(output[key])) continue;
          const total = output[key].length;
          output[key] = ChatToolExecutor._cut(output[key]);
          output._truncated = true;
          output._total_rows = total;
        }
      }
      return answer;
    },

    vyk_edit_template(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/edit-template",
        { template_id: args.template_id, prompt: args.prompt, context: args.context });
    },

    vyk_save_report(api, args) {
      const report = args.report ?? args;
      ChatToolExecutor._requireFields(report, ["report_id", "report_name", "queries"],
        "Missing required fields. Report must include report_id, report_name, and queries array.");
      return ChatToolExecutor._send(api, "POST", "/api/reports", report);
    },

    vyk_save_pipeline(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/pipelines", {
        pipeline_id: args.pipeline_id,
        pipeline_name: args.pipeline_name,
        description: args.description ?? "",
        yaml_definition: args.yaml_definition,
      });
    },

    vyk_edit_pipeline(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/edit-pipeline",
        { pipeline_id: args.pipeline_id, prompt: args.prompt, context: args.context });
    },

    vyk_save_edited_pipeline(api, args) {
      const id = ChatToolExecutor._segment(args.pipeline_id, "pipeline_id");
      return ChatToolExecutor._send(api, "PUT", `/api/pipelines/${id}`, { yaml_definition: args.yaml_definition });
    },

    vyk_test_pipeline(api, args) {
      const id = ChatToolExecutor._segment(args.pipeline_id, "pipeline_id");
      return ChatToolExecutor._send(api, "POST", `/api/pipelines/${id}/test`, { input_data: args.input_data ?? {} });
    },

    vyk_validate_report(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/validate-report", { report: args.report });
    },

    vyk_validate_pipeline(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/validate-pipeline", { yaml: args.yaml });
    },

    vyk_manage_collections(api, args) {
      const actions = {
        list: () => ChatToolExecutor._get(api, `/api/collections/${ChatToolExecutor._segment(args.bridge_name, "bridge_name")}`),
        add: () => {
          const bridge = ChatToolExecutor._segment(args.bridge_name, "bridge_name");
          return ChatToolExecutor._send(api, "POST", `/api/collections/${bridge}`, {
            collections: [{
              collection_id: args.collection_id,
              display_name: args.display_name ?? args.collection_id,
              container_id: args.container_id ?? "default",
            }],
          });
        },
        remove: () => {
          const bridge = ChatToolExecutor._segment(args.bridge_name, "bridge_name");
          const collection = ChatToolExecutor._segment(args.collection_id, "collection_id");
          return api.request(`/api/collections/${bridge}/${collection}`, { method: "DELETE" });
        },
      };
      if (typeof args.action !== "string" || !Object.hasOwn(actions, args.action)) {
        throw new Error("Invalid action. Use \"list\", \"add\", or \"remove\".");
      }
      return actions[args.action]();
    },

    vyk_create_tool(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/tool", { prompt: args.prompt, context: args.context });
    },

    vyk_save_tool(api, args) {
      const tool = args.tool ?? args;
      ChatToolExecutor._requireFields(tool, ["name", "base_url", "endpoints"],
        "Missing required fields. Tool must include name, base_url, and endpoints array.");
      return ChatToolExecutor._send(api, "POST", "/api/tools", tool);
    },

    vyk_list_tools(api) {
      return ChatToolExecutor._get(api, "/api/tools");
    },

    async vyk_invoke_tool(api, args) {
      const tools = await ChatToolExecutor._get(api, "/api/tools");
      const tool = Array.isArray(tools) ? tools.find((entry) => entry?.name === args.tool_name) : undefined;
      if (!tool) throw new Error(`Tool '${args.tool_name}' not found. Use vyk_list_tools to see available tools.`);
      const id = ChatToolExecutor._segment(tool.id, "tool id");
      return ChatToolExecutor._send(api, "POST", `/api/tools/${id}/invoke`,
        { endpoint_name: args.endpoint_name, parameters: args.parameters ?? {} });
    },

    vyk_list_file_references(api) {
      return ChatToolExecutor._get(api, "/api/file-references");
    },

    vyk_read_file_reference(api, args) {
      return ChatToolExecutor._get(api, `/api/file-references/${ChatToolExecutor._segment(args.file_ref_id, "file_ref_id")}`);
    },

    vyk_create_file_reference(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/file-references", {
        name: args.name,
        display_name: args.display_name,
        description: args.description ?? "",
        file_type: args.file_type ?? "txt",
        content: args.content ?? "",
      });
    },

    vyk_update_file_reference(api, args) {
      const id = ChatToolExecutor._segment(args.file_ref_id, "file_ref_id");
      const body = {};
      for (const field of ["display_name", "description", "file_type", "content"]) {
        if (Object.hasOwn(args, field)) body[field] = args[field];
      }
      return ChatToolExecutor._send(api, "PUT", `/api/file-references/${id}`, body);
    },

    vyk_list_data_syncs(api) {
      return ChatToolExecutor._get(api, "/api/data-syncs");
    },

    vyk_create_data_sync(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/data-sync", { prompt: args.prompt, context: args.context });
    },

    vyk_save_data_sync(api, args) {
      const config = args.sync_config ?? args;
      ChatToolExecutor._requireFields(config, ["sync_id", "target_bridge", "target_collection", "key_columns", "column_mapping"],
        "Missing required fields. Sync config must include sync_id, sync_name, target_bridge, target_collection, key_columns, and column_mapping.");
      return ChatToolExecutor._send(api, "POST", "/api/data-syncs", config);
    },

    vyk_edit_data_sync(api, args) {
      return ChatToolExecutor._send(api, "POST", "/api/ai/agent/edit-data-sync",
        { sync_id: args.sync_id, prompt: args.prompt, context: args.context });
    },

    vyk_save_edited_data_sync(api, args) {
      if (!args.sync_id) throw new Error("Missing sync_id");
      if (!ChatToolExecutor._isObject(args.sync_config)) throw new Error("Missing sync_config object.");
      const id = ChatToolExecutor._segment(args.sync_id, "sync_id");
      return ChatToolExecutor._send(api, "PUT", `/api/data-syncs/${id}`, args.sync_config);
    },

    vyk_execute_data_sync(api, args) {
      if (!args.sync_id) throw new Error("Missing sync_id");
      if (!Array.isArray(args.data)) throw new Error("Missing data array. Provide source data rows to sync.");
      const id = ChatToolExecutor._segment(args.sync_id, "sync_id");
      return ChatToolExecutor._send(api, "POST", `/api/data-syncs/${id}/execute`, { data: args.data });
    },
  },
};

window.ChatToolExecutor = ChatToolExecutor;
